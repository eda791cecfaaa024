// SPDX-License-Identifier: Apache-2.0
// The arguments a program receives: each element of the command exactly as
// String.getBytes gives it in the JVM's platform charset (sun.jnu.encoding),
// as ProcessBuilder passes its own; an element holding NUL refused before
// anything starts; and the JNI entries' hold on what they borrow.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "launch_support.hpp"

using namespace tavin_test;

namespace {

// ---- Every route hands the program the bytes of every element ---------------

class LaunchArguments : public testing::TestWithParam<route> {};

// The shell is both the program under test and the witness: it reports the argument list and
// environment it was started with, and the test compares both files byte for byte, so order and
// the empty element count too.
TEST_P(LaunchArguments, ProgramReceivesStringGetBytesOfEveryElementAndTheHostEnvironment) {
    const route r = GetParam();
    JNIEnv *e = env();
    scratch_dir dir;
    // A /bin/sh under a name that is more than ASCII, so that element 0 counts too.
    const text program = ascii(dir / "sh-") + e_acute + grinning;
    // The link is made under the bytes that String.getBytes gives for the name, so the launch
    // finds the program only if the route encodes element 0 the same way.
    ASSERT_EQ(symlink("/bin/sh", jnu_bytes(e, program).c_str()), 0) << strerror(errno);
    // The shell copies its argument list and initial environment, as execv
    // handed them to the kernel, and exits with a status of its own.
    const text script =
        ascii("cat /proc/$$/cmdline > " + (dir / "argv") + "; cat /proc/$$/environ > " + (dir / "env") + "; exit 7");
    // After -c and the script, the shell takes the next element as $0 and the rest as positional
    // parameters. They show up in its argument list without changing what it runs. The lone high
    // surrogate has no encoding of its own, and the empty string must still arrive as an element.
    const std::vector<text> args = {program, ascii("-c"), script,    e_acute,           grinning,
                                    nichi,   {u"\xD83D"}, ascii(""), ascii("two words")};
    // Set just before the launch: the child gets the environment of that moment.
    setenv("TAVIN_LAUNCH_ROUTE", name_of(r), 1);
    // Read after setenv, so that the expected list holds the new variable. A change to the
    // environment between here and the launch would make the comparison fail.
    const std::vector<std::string> environment = host_environment();

    // The 7 is the script's own exit status, which tells a shell that ran the script from a launch
    // that failed. Both files are read after the program has ended.
    EXPECT_EQ(finish(launch(r, args)), 7);

    std::vector<std::string> expected;
    for (const text &a : args)
        expected.push_back(jnu_bytes(e, a));
    const std::string argv = read_file(dir / "argv");
    EXPECT_EQ(argv, nul_joined(expected)) << "\n got:  " << hex(argv) << "\n want: " << hex(nul_joined(expected));
    EXPECT_EQ(read_file(dir / "env"), nul_joined(environment));
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, LaunchArguments, testing::ValuesIn(all_routes),
                         [](const testing::TestParamInfo<route> &info) { return test_name_of(info.param); });

// ---- The bytes printf receives, by locale -----------------------------------

struct printf_row {
    const char *name;
    const char *locale; // LC_ALL of the JVM
    std::u16string java;
    std::string bytes; // what printf must write back
    route via;
};

// Writes the units as decimal numbers joined by commas: u"a\xD83D" becomes "97,55357". Plain
// digits pass through an environment variable under any locale, which a lone surrogate or a
// non-ASCII character would not.
std::string units_of(const std::u16string &s) {
    std::string out;
    for (char16_t c : s)
        out += (out.empty() ? "" : ",") + std::to_string(static_cast<unsigned>(c));
    return out;
}

// Launches /usr/bin/printf "%s" with
// the string of the UTF-16 units in ARG_UNITS, through the entry in ROUTE;
// the program writes to this process's standard output.
TAVIN_SCENARIO(printf_argument) {
    std::u16string units;
    // ARG_UNITS and ROUTE must both be set, since a null pointer cannot initialise a std::string.
    // An empty ARG_UNITS yields no units and so an empty argument.
    std::istringstream list(getenv("ARG_UNITS"));
    for (std::string unit; std::getline(list, unit, ',');)
        units += static_cast<char16_t>(std::stoul(unit));
    const bool pipe = std::string(getenv("ROUTE")) == "popen";
    const jobjectArray array = java_array(env, {ascii("/usr/bin/printf"), ascii("%s"), text{units}});
    const jobject shell = call_entry(env, pipe, array);
    // The message goes to standard output, where the test expects just the argument's bytes, so a
    // failed launch shows up as a mismatch although the scenario still exits with 0.
    if (shell == nullptr) {
        printf("launch failed\n");
        return;
    }
    // popen alone hands back a write end. It is closed before the wait, because a program that
    // reads its input to the end would otherwise not exit.
    if (pipe) tavin_close(env, shell_field(env, shell, "fd"));
    // Keeps the scenario alive until printf has ended, so that its bytes are in the output the
    // test collects.
    tavin_wait(env, shell_field(env, shell, "pid"));
}

// The JVM's sun.jnu.encoding, told by the scenario's own JVM.
TAVIN_SCENARIO(platform_encoding) {
    const jclass system = env->FindClass("java/lang/System");
    const jstring key = env->NewStringUTF("sun.jnu.encoding");
    const auto value = static_cast<jstring>(env->CallStaticObjectMethod(
        system, env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;"), key));
    // Under -Xcheck:jni, another JNI call without an exception check after a Java call draws a
    // warning, and run_scenario turns a JNI warning into a test failure.
    if (env->ExceptionCheck()) printf("System.getProperty threw\n");
    const char *chars = env->GetStringUTFChars(value, nullptr);
    printf("%s\n", chars);
    env->ReleaseStringUTFChars(value, chars);
}

class PrintfArgument : public testing::TestWithParam<printf_row> {};

TEST_P(PrintfArgument, ReachesTheProgramAsTheLocalesCharsetEncodesIt) {
    const printf_row &row = GetParam();
    scenario_options options;
    options.env = {std::string("LC_ALL=") + row.locale, "LANG=" + std::string(row.locale)};
    // The encoding is asked of a child with the same locale options as the launch that follows.
    // Were the locale not in effect, the expected bytes would be meaningless, so the assertion
    // ends the row there.
    const std::string encoding = run_scenario("platform_encoding", options).out;
    ASSERT_EQ(encoding, std::string(row.locale) == "C" ? "ANSI_X3.4-1968\n" : "UTF-8\n");

    options.env.push_back("ARG_UNITS=" + units_of(row.java));
    options.env.push_back(std::string("ROUTE=") + (piped(row.via) ? "popen" : "exec"));
    const child_result result = run_scenario("printf_argument", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.err, "");
    // Compared in hexadecimal so that a failure stays readable when the bytes are not valid text.
    EXPECT_EQ(hex(result.out), hex(row.bytes));
}

// Crosses each case with each JNI route. Whatever the charset cannot encode becomes one '?' per
// character, not per unit: the two units of U+1F600 give a single '?' in the C locale, and a lone
// surrogate gives one even in UTF-8, so a, D83D arrives as "a?".
std::vector<printf_row> printf_rows() {
    const struct {
        const char *name;
        const char *locale;
        std::u16string java;
        std::string bytes;
    } cases[] = {
        {"grinning_utf8", "C.UTF-8", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"e_acute_utf8", "C.UTF-8", u"\u00E9", "\xC3\xA9"},
        {"nichi_utf8", "C.UTF-8", u"\u65E5", "\xE6\x97\xA5"},
        {"lone_high_surrogate_utf8", "C.UTF-8", u"a\xD83D", "a?"},
        {"lone_low_then_pair_utf8", "C.UTF-8", u"\xDE00\U0001F600", "?\xF0\x9F\x98\x80"},
        {"e_acute_ascii", "C", u"\u00E9", "?"},
        {"grinning_ascii", "C", u"\U0001F600", "?"},
        {"plain_ascii", "C", u"plain", "plain"},
    };
    std::vector<printf_row> rows;
    for (const auto &c : cases) {
        for (route r : jni_routes)
            rows.push_back({c.name, c.locale, c.java, c.bytes, r});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PrintfArgument, testing::ValuesIn(printf_rows()),
                         [](const testing::TestParamInfo<printf_row> &info) {
                             return std::string(info.param.name) + "_" + test_name_of(info.param.via);
                         });

// ---- A program at a path that is more than ASCII ----------------------------

// Starts <LAUNCH_DIR>/true-😀, a link to /bin/true, through both entries.
TAVIN_SCENARIO(emoji_path) {
    const text program = ascii(std::string(getenv("LAUNCH_DIR")) + "/true-") + grinning;
    if (symlink("/bin/true", jnu_bytes(env, program).c_str()) != 0) printf("no link: %s\n", strerror(errno));
    // Both entries start the same link, and a failure of the first does not keep the second from
    // being tried, so the output tells which of them failed.
    for (bool pipe : {false, true}) {
        const jobject shell = call_entry(env, pipe, java_array(env, {program}));
        if (shell == nullptr) {
            printf("launch failed\n");
            continue;
        }
        if (pipe) tavin_close(env, shell_field(env, shell, "fd"));
        printf("%s: exit code %d\n", pipe ? "popen" : "exec", tavin_wait(env, shell_field(env, shell, "pid")));
    }
}

TEST(LaunchPath, ProgramAtAPathWithAnEmojiStarts) {
    scratch_dir dir;
    scenario_options options;
    // The UTF-8 locale is what makes the path multi-byte: in the C locale the emoji would be
    // encoded as '?'.
    options.env = {"LC_ALL=C.UTF-8", "LAUNCH_DIR=" + dir.path};
    const child_result result = run_scenario("emoji_path", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "exec: exit code 0\npopen: exit code 0\n");
    EXPECT_EQ(result.err, "");
}

// ---- NUL is refused ---------------------------------------------------------

struct nul_row {
    const char *name;
    std::vector<text> args;
    int at; // the element that holds NUL
    route via;
};

class NulRefused : public testing::TestWithParam<nul_row> {};

TEST_P(NulRefused, ThrowsIllegalArgumentExceptionAndStartsNothing) {
    const nul_row &row = GetParam();
    JNIEnv *e = env();
    // Taken before the call, so that a pipe made and left open by a refused launch stands out
    // afterwards.
    const std::set<std::string> descriptors = pipe_descriptors();
    // The frame collects the local references made here, the array among them, and PopLocalFrame
    // frees them together, so the rows do not pile up references in the test's long-lived main
    // thread.
    e->PushLocalFrame(16);
    // java_array takes optional elements, so the row's plain texts are converted first.
    const jobjectArray array = java_array(e, std::vector<std::optional<text>>(row.args.begin(), row.args.end()));
    jobject shell = nullptr;
    std::string kept;
    {
        // The ledger stands in for the environment during the entry's call alone. Its balance is
        // read before it goes out of scope, while the exception is still pending, so what the
        // entry borrowed must be given back on the failure path as well.
        ref_ledger ledger(e);
        shell = call_entry(ledger.env(), piped(row.via), array);
        kept = unbalanced(ledger);
    }
    // Taken through the real environment and before the frame is popped, so that the local
    // references this may need go with the frame. It also clears the exception for the calls that
    // follow.
    const auto thrown = take_exception(e);
    e->PopLocalFrame(nullptr);
    EXPECT_EQ(shell, nullptr);
    EXPECT_EQ(kept, "");
    // An assertion, because the next lines dereference thrown.
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->clazz, "java.lang.IllegalArgumentException");
    // The index counts from the program itself: the row inside_an_argument, with NUL in its third
    // element, expects command[2].
    EXPECT_EQ(thrown->message, "invalid null character in command[" + std::to_string(row.at) + "]");
    EXPECT_EQ(pipes_opened_since(descriptors), std::vector<std::string>{});
    // Counts all uncollected children of the test process, so a child left behind by an earlier
    // test fails this one too.
    EXPECT_EQ(child_processes(), 0);
}

// NUL stands in the program's path, alone, in the middle of an argument, and behind characters
// that take several bytes in UTF-8. The expected index is that of the element, whatever the
// position inside it.
std::vector<nul_row> nul_rows() {
    const struct {
        const char *name;
        std::vector<text> args;
        int at;
    } cases[] = {
        {"in_the_path", {ascii("/bin/tr") + nul_char + ascii("ue")}, 0},
        {"alone", {ascii("/bin/true"), nul_char}, 1},
        {"inside_an_argument", {ascii("/bin/true"), ascii("x"), ascii("a") + nul_char + ascii("b")}, 2},
        {"after_other_characters", {ascii("/bin/true"), e_acute + grinning + nul_char}, 1},
    };
    std::vector<nul_row> rows;
    for (const auto &c : cases) {
        for (route r : jni_routes)
            rows.push_back({c.name, c.args, c.at, r});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, NulRefused, testing::ValuesIn(nul_rows()),
                         [](const testing::TestParamInfo<nul_row> &info) {
                             return std::string(info.param.name) + "_" + test_name_of(info.param.via);
                         });

// ---- Random strings: exactly what String.getBytes gives ----------------------

// A string of up to 12 units, drawn from ASCII, Latin-1, the rest of the
// BMP, pairs outside it and surrogates alone; never NUL.
std::u16string random_string(std::mt19937 &random) {
    std::u16string s;
    // The remainder ranges from 0 to 12, so empty strings occur. Plain remainders instead of a
    // standard distribution keep the strings the same for a given seed with any standard library.
    const size_t length = random() % 13;
    while (s.size() < length) {
        switch (random() % 6) {
        // Gives 0x20 to 0x7E. No case can produce a zero unit, which matters because the entries
        // refuse NUL.
        case 0: s += static_cast<char16_t>(0x20 + random() % 0x5F); break;
        case 1: s += static_cast<char16_t>(0x80 + random() % 0x80); break;
        // Gives 0xE000 to 0xFFFF, above the surrogates, which have cases of their own.
        case 2: s += static_cast<char16_t>(0xE000 + random() % 0x2000); break;
        case 3: {
            // Splits a code point into a surrogate pair. For 0x1F600 the offset is 0xF600: its
            // upper bits are 0x3D and its lower ten 0x200, giving D83D and DE00.
            const unsigned code = 0x10000 + random() % 0x100000;
            s += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            s += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            break;
        }
        // A lone high surrogate may be followed by a low one from the default case, and the two
        // then form a valid pair. The expected bytes must therefore come from the whole string,
        // not from each draw.
        case 4: s += static_cast<char16_t>(0xD800 + random() % 0x400); break;
        default: s += static_cast<char16_t>(0xDC00 + random() % 0x400); break;
        }
    }
    return s;
}

// Launches batches of random arguments through the entries in turn, each a
// shell that copies its argument list, and tells for each batch whether the
// program got String.getBytes' bytes of every element.
TAVIN_SCENARIO(random_arguments) {
    const std::string file = std::string(getenv("LAUNCH_DIR")) + "/argv";
    // One generator serves all batches, so each batch continues the sequence and the seed alone
    // reproduces the run.
    std::mt19937 random(static_cast<unsigned>(std::stoul(getenv("SEED"))));
    for (int batch = 0; batch < 8; ++batch) {
        // One frame per batch, popped on both ways out of the loop body, so local references do
        // not add up over the eight launches.
        env->PushLocalFrame(16);
        // The final "sh" becomes $0, so the 25 random strings are positional parameters and not
        // part of the script.
        std::vector<text> args = {ascii("/bin/sh"), ascii("-c"), ascii("cat /proc/$$/cmdline > " + file), ascii("sh")};
        for (int i = 0; i < 25; ++i)
            args.push_back({random_string(random)});
        // Even batches go through exec and odd ones through popen, four of each.
        const jobject shell = call_entry(env, batch % 2 == 1,
                                         java_array(env, std::vector<std::optional<text>>(args.begin(), args.end())));
        if (shell == nullptr) {
            printf("batch %d: launch failed\n", batch);
            env->PopLocalFrame(nullptr);
            continue;
        }
        if (batch % 2 == 1) tavin_close(env, shell_field(env, shell, "fd"));
        tavin_wait(env, shell_field(env, shell, "pid"));
        // Read after the wait, when the copy is complete. A failed launch skips this, so the file
        // of the previous batch is not mistaken for its result.
        const std::string got = read_file(file);
        std::string mismatch;
        size_t at = 0;
        for (size_t i = 0; i < args.size() && mismatch.empty(); ++i) {
            // The terminating NUL is part of the comparison, so an element with extra bytes at its
            // end fails as well as a short one.
            const std::string want = jnu_bytes(env, args[i]) + '\0';
            if (got.compare(at, want.size(), want) != 0)
                mismatch = " element " + std::to_string(i) + " (units " + units_of(args[i].java) + "): got " +
                           hex(got.substr(at, want.size())) + "want " + hex(want);
            // The offset moves on by the expected length. The loop stops at the first mismatch, so
            // each earlier element matched in full and the offset stays within what was read, as
            // compare and substr require.
            at += want.size();
        }
        // Catches bytes left over after the last expected element, which the loop does not look
        // at.
        if (mismatch.empty() && at != got.size()) mismatch = " more bytes than elements";
        printf("batch %d:%s\n", batch, mismatch.empty() ? " as String.getBytes" : mismatch.c_str());
        env->PopLocalFrame(nullptr);
    }
}

class RandomArguments : public testing::TestWithParam<const char *> {};

TEST_P(RandomArguments, ReachTheProgramAsStringGetBytesEncodesThem) {
    // Fixed, so that a failure can be repeated. Both locales get the same strings and differ just
    // in how these are encoded.
    const unsigned seed = 20261221;
    scratch_dir dir;
    scenario_options options;
    options.env = {std::string("LC_ALL=") + GetParam(), "LAUNCH_DIR=" + dir.path, "SEED=" + std::to_string(seed)};
    const child_result result = run_scenario("random_arguments", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    std::string expected;
    // The count must equal the scenario's number of batches, since the whole output is compared.
    for (int batch = 0; batch < 8; ++batch)
        expected += "batch " + std::to_string(batch) + ": as String.getBytes\n";
    EXPECT_EQ(result.out, expected) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Locales, RandomArguments, testing::Values("C.UTF-8", "C"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // The locale cannot serve as the test's name, because googletest does
                             // not accept the dot and hyphen of C.UTF-8 there.
                             return std::string(info.param) == "C" ? std::string("ascii") : std::string("utf8");
                         });

// ---- What the entries hold --------------------------------------------------

TEST(LaunchEntries, NullCommandThrowsNullPointerExceptionAndStartsNothing) {
    JNIEnv *e = env();
    for (bool pipe : {false, true}) {
        const std::set<std::string> descriptors = pipe_descriptors();
        const jobject shell = call_entry(e, pipe, nullptr);
        // Also clears the exception, so that the second round starts with none pending.
        const auto thrown = take_exception(e);
        const char *which = pipe ? "popen" : "exec";
        EXPECT_EQ(shell, nullptr) << which;
        ASSERT_TRUE(thrown.has_value()) << which;
        EXPECT_EQ(thrown->clazz, "java.lang.NullPointerException") << which;
        EXPECT_EQ(pipes_opened_since(descriptors), std::vector<std::string>{}) << which;
        EXPECT_EQ(child_processes(), 0) << which;
    }
}

class LongCommand : public testing::TestWithParam<route> {};

// With 304 elements the command goes far beyond the 16 local references JNI guarantees a native
// method, so an entry has to release each element's reference before fetching the next.
TEST_P(LongCommand, KeepsOneElementReferenceAliveAndReachesTheChild) {
    scratch_dir dir;
    std::vector<text> args = {ascii("/bin/sh"), ascii("-c"), ascii("cat /proc/$$/cmdline > " + (dir / "argv")),
                              ascii("sh")};
    // The number makes each argument distinct, so a lost or swapped element shows, and the
    // accented letter makes each depend on the charset.
    for (int i = 0; i < 300; ++i)
        args.push_back(ascii("arg" + std::to_string(i)) + e_acute);
    // launch() fails the test when more than one element reference was alive at once.
    EXPECT_EQ(finish(launch(GetParam(), args)), 0);
    std::vector<std::string> expected;
    for (const text &a : args)
        expected.push_back(jnu_bytes(env(), a));
    EXPECT_EQ(read_file(dir / "argv"), nul_joined(expected));
}

INSTANTIATE_TEST_SUITE_P(JniRoutes, LongCommand, testing::ValuesIn(jni_routes),
                         [](const testing::TestParamInfo<route> &info) { return test_name_of(info.param); });

} // namespace
