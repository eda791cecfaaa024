// SPDX-License-Identifier: Apache-2.0
// Every bad input that Java can hand the ShellManager entries, one table row
// each, and what the caller must get back: a Java exception with its class
// and text and nothing touched, or, for the inputs that break an invariant
// the entries do not refuse, a located assertion and SIGABRT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

namespace {

// These are compared as text with the class name of the exception taken, so they use dots, while
// FindClass takes slashes.
constexpr const char *npe = "java.lang.NullPointerException";
constexpr const char *aioobe = "java.lang.ArrayIndexOutOfBoundsException";
constexpr const char *io_exception = "java.io.IOException";
constexpr const char *shell_exception = "org.orlet.jni.NativeShellException";

// Values whose low 32 bits name what the row means, and whose high bits must not count.
constexpr jlong high_bits = static_cast<jlong>(0x5A5A5A5A00000000ULL);
// The detour through unsigned int keeps a negative low from spreading its sign over the high half:
// -1 gives 0x5A5A5A5AFFFFFFFF, and 1 gives 0x5A5A5A5A00000001.
jlong with_high_bits(int low) { return high_bits | static_cast<jlong>(static_cast<unsigned int>(low)); }

// Folds class, message and the absence of an exception into one string, so a row needs a single
// comparison.
std::string outcome(const std::optional<exception_info> &e) { return e ? e->clazz + ": " + e->message : "<none>"; }
// Builds the text from the errno the call should meet: EBADF with io_exception gives
// "java.io.IOException: Bad file descriptor" in the C locale.
std::string failure(const char *clazz, int errnum) { return std::string(clazz) + ": " + strerror(errnum); }

// What the row's call may see and change: a pipe whose read end shows every
// byte that reached it, a descriptor that was open and is closed now, and
// the bytes of the array that writeBytes rows pass.
struct target {
    int read = -1;
    int write = -1;
    int closed = -1;
    JNIEnv *env = nullptr;
    jbyteArray six = nullptr; // 10, 20, 30, 40, 50, 60

    // The pipe is non-blocking for the sake of written(), which reads while the write end is still
    // open: on an empty pipe a blocking read would wait forever.
    explicit target(JNIEnv *e) : env(e) {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2: " << strerror(errno);
        read = p[0];
        write = p[1];
        // A number that was just valid and is now free. It must still be free when the row's call
        // runs, or the call would reach some other file.
        closed = dup(write);
        ::close(closed);
        const jbyte values[] = {10, 20, 30, 40, 50, 60};
        six = env->NewByteArray(6);
        env->SetByteArrayRegion(six, 0, 6, values);
    }
    // A copy would close the same descriptors a second time and delete the same reference twice.
    target(const target &) = delete;
    target &operator=(const target &) = delete;
    ~target() {
        ::close(read);
        ::close(write);
        // Needs the local frame in which the array was made, so a target must be destroyed before
        // that frame is popped.
        env->DeleteLocalRef(six);
    }
    // Empties the pipe as it reads, so a second call returns only what came since. It ends when
    // read gives -1 on the empty pipe, or 0 if the write end has been closed.
    std::string written() const {
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(read, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // Copies the elements out, so that a copy from before the call can be compared with one from
    // after it.
    std::vector<jbyte> array() const {
        std::vector<jbyte> values(6);
        env->GetByteArrayRegion(six, 0, 6, values.data());
        return values;
    }
};

// Java's own message for a slice it refuses, from the JDK's range check.
std::string java_range_message(JNIEnv *env, jint offset, jint len, jint length) {
    // The wording is asked of the running JVM, because it may differ between JDKs. Only the
    // message is used: the class of Java's own exception here is IndexOutOfBoundsException, not
    // the one the entries throw.
    const jclass objects = env->FindClass("java/util/Objects");
    const jmethodID check = env->GetStaticMethodID(objects, "checkFromIndexSize", "(III)I");
    env->CallStaticIntMethod(objects, check, offset, len, length);
    // One of the few JNI calls allowed while an exception is pending, as it is here for a refused
    // slice.
    env->DeleteLocalRef(objects);
    const auto e = take_exception(env);
    // If Java finds nothing wrong with the slice, this text matches no real message, and the row
    // fails.
    return e ? e->message : "<accepted by Java>";
}

// One bad call and what it must leave behind. The expectation is a function because some of them
// call into Java, which cannot happen while the table is being built without an env. A row that
// names no written bytes demands an empty pipe.
struct refusal_row {
    std::string name;
    std::function<void(JNIEnv *, target &)> call;
    std::function<std::string(JNIEnv *)> expected; // "<none>" or "class: message"
    std::string written = "";                      // what the pipe must hold afterwards
};

std::function<std::string(JNIEnv *)> is(std::string text) {
    // The text is captured by value, since the parameter is gone by the time the row runs.
    return [text](JNIEnv *) { return text; };
}

// Defers Java's check until the row runs. The 6 is the length of the target's array, so
// refused_slice(4, 3) asks about 4 + 3 = 7 elements out of 6.
std::function<std::string(JNIEnv *)> refused_slice(jint offset, jint len) {
    return [=](JNIEnv *env) { return std::string(aioobe) + ": " + java_range_message(env, offset, len, 6); };
}

// Uses the open write end, so a byte let through from a slice that should be refused turns up in
// written().
void write_slice(JNIEnv *env, target &t, jint offset, jint len) {
    Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.write, t.six, offset, len);
}

// Built on the first call and kept for the life of the process. The rows run in this order in one
// process, so a row must collect the children it starts.
const std::vector<refusal_row> &refusal_rows() {
    static const std::vector<refusal_row> rows = {
        {"popen of a null array",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_popen(env, nullptr, nullptr); },
         is(std::string(npe) + ": cmdArgs")},
        {"exec of a null array",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_exec(env, nullptr, nullptr); },
         is(std::string(npe) + ": cmdArgs")},

        {"writeBytes of a null array",
         [](JNIEnv *env, target &t) {
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.write, nullptr, 0, 1);
         },
         is(std::string(npe) + ": bytes")},
        {"writeBytes of a null array, nothing to write",
         [](JNIEnv *env, target &t) {
             // A null array is refused even with a length of 0, unlike a bad offset, which passes
             // when nothing is to be written.
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.write, nullptr, 0, 0);
         },
         is(std::string(npe) + ": bytes")},
        {"writeBytes of a null array to a closed descriptor",
         [](JNIEnv *env, target &t) {
             // Wrong in three ways at once, with a null array, an offset of -1 and a closed
             // descriptor. The expected exception shows that the null is reported ahead of the
             // others.
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.closed, nullptr, -1, -1);
         },
         is(std::string(npe) + ": bytes")},

        {"negative offset", [](JNIEnv *env, target &t) { write_slice(env, t, -1, 2); }, refused_slice(-1, 2)},
        {"lowest offset", [](JNIEnv *env, target &t) { write_slice(env, t, INT_MIN, 1); }, refused_slice(INT_MIN, 1)},
        {"slice one past the end", [](JNIEnv *env, target &t) { write_slice(env, t, 0, 7); }, refused_slice(0, 7)},
        {"offset at the end", [](JNIEnv *env, target &t) { write_slice(env, t, 6, 1); }, refused_slice(6, 1)},
        {"offset + len overflowing int", [](JNIEnv *env, target &t) { write_slice(env, t, 5, INT_MAX); },
         refused_slice(5, INT_MAX)},
        {"highest offset", [](JNIEnv *env, target &t) { write_slice(env, t, INT_MAX, 1); }, refused_slice(INT_MAX, 1)},
        {"both highest", [](JNIEnv *env, target &t) { write_slice(env, t, INT_MAX, INT_MAX); },
         refused_slice(INT_MAX, INT_MAX)},
        {"bad slice to a closed descriptor",
         [](JNIEnv *env, target &t) {
             // 4 + 3 is past the 6 elements and the descriptor is closed too. Expecting the range
             // error and not EBADF fixes the order: the slice is checked before the descriptor is
             // used.
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.closed, t.six, 4, 3);
         },
         refused_slice(4, 3)},

        // Nothing to write: no slice to check, so no offset is wrong.
        {"len 0 at a negative offset", [](JNIEnv *env, target &t) { write_slice(env, t, -5, 0); }, is("<none>")},
        {"negative len past the end", [](JNIEnv *env, target &t) { write_slice(env, t, 100, -1); }, is("<none>")},
        {"lowest len and offset", [](JNIEnv *env, target &t) { write_slice(env, t, INT_MIN, INT_MIN); }, is("<none>")},
        {"negative len to a closed descriptor",
         [](JNIEnv *env, target &t) {
             // With nothing to write the descriptor is not used either, so its being closed raises
             // no EBADF.
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.closed, t.six, 0, -3);
         },
         is("<none>")},

        {"writeByte to a closed descriptor",
         [](JNIEnv *env, target &t) { Java_org_orlet_jni_ShellManager_writeByte(env, nullptr, t.closed, 'x'); },
         is(failure(io_exception, EBADF))},
        {"writeBytes to a closed descriptor",
         [](JNIEnv *env, target &t) {
             // 1 + 5 = 6 ends exactly at the end of the array, so the slice is good and only the
             // descriptor can fail.
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, t.closed, t.six, 1, 5);
         },
         is(failure(io_exception, EBADF))},
        {"close of a closed descriptor",
         [](JNIEnv *env, target &t) { Java_org_orlet_jni_ShellManager_close(env, nullptr, t.closed); },
         is(failure(io_exception, EBADF))},
        {"writeByte to a never-opened descriptor",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_writeByte(env, nullptr, INT_MAX, 'x'); },
         is(failure(io_exception, EBADF))},
        {"writeBytes to descriptor -1",
         [](JNIEnv *env, target &t) { Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, -1, t.six, 0, 6); },
         is(failure(io_exception, EBADF))},
        {"close of descriptor -1",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_close(env, nullptr, -1); },
         is(failure(io_exception, EBADF))},
        {"close with the sign bit set",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_close(env, nullptr, LLONG_MIN | INT_MAX); },
         is(failure(io_exception, EBADF))},

        // High bits are dropped, not refused: the low 32 bits are the descriptor.
        {"writeByte with high bits on the pipe",
         [](JNIEnv *env, target &t) {
             // Only the low eight bits of the value are written: 0x141 becomes 0x41, the letter A.
             Java_org_orlet_jni_ShellManager_writeByte(env, nullptr, with_high_bits(t.write), 0x141);
         },
         is("<none>"), "A"},
        {"writeBytes with high bits on the pipe",
         [](JNIEnv *env, target &t) {
             // Offset 2 and length 3 select 30, 40 and 50, which are the bytes 0x1e, 0x28 and 0x32
             // expected in the pipe.
             Java_org_orlet_jni_ShellManager_writeBytes(env, nullptr, with_high_bits(t.write), t.six, 2, 3);
         },
         is("<none>"), "\x1e\x28\x32"},
        {"writeByte with high bits on a closed descriptor",
         [](JNIEnv *env, target &t) {
             Java_org_orlet_jni_ShellManager_writeByte(env, nullptr, with_high_bits(t.closed), 'x');
         },
         is(failure(io_exception, EBADF))},
        {"writeByte to an all-ones jlong",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_writeByte(env, nullptr, ~jlong{0}, 'x'); },
         is(failure(io_exception, EBADF))},

        {"waitPid for init", [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, 1); },
         is(failure(shell_exception, ECHILD))},
        {"waitPid for this process itself",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, getpid()); },
         is(failure(shell_exception, ECHILD))},
        {"waitPid for the highest id",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, INT_MAX); },
         is(failure(shell_exception, ECHILD))},
        {"waitPid for any child, with none",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, -1); },
         is(failure(shell_exception, ECHILD))},
        {"waitPid for a child already collected",
         [](JNIEnv *env, target &) {
             // Writable arrays, because C++ does not let a string literal stand for a char *.
             char sh[] = "/bin/sh", c[] = "-c", code[] = "exit 0";
             char *args[] = {sh, c, code, nullptr};
             jlong pid = 0;
             // The first wait must succeed with 0 and uses up the child's status; the wait after
             // it then asks for an id that is no longer a child.
             if (tavin_exec(env, args, &pid) != 0 || Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, pid) != 0) {
                 ADD_FAILURE() << "cannot start and collect a child";
             }
             Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, pid);
         },
         is(failure(shell_exception, ECHILD))},
        {"waitPid for init with high bits",
         [](JNIEnv *env, target &) { Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, with_high_bits(1)); },
         is(failure(shell_exception, ECHILD))},
        {"waitPid with high bits on a real child",
         [](JNIEnv *env, target &) {
             char sh[] = "/bin/sh", c[] = "-c", code[] = "exit 42";
             char *args[] = {sh, c, code, nullptr};
             jlong pid = 0;
             if (tavin_exec(env, args, &pid) != 0) ADD_FAILURE() << "cannot start a child";
             const jint status =
                 Java_org_orlet_jni_ShellManager_waitPid(env, nullptr, with_high_bits(static_cast<int>(pid)));
             // The row's expected text covers exceptions only, so the exit code is checked here.
             // Getting 42 proves that the low 32 bits found the real child.
             if (status != 42) ADD_FAILURE() << "exit code " << status << ", wanted 42";
         },
         is("<none>")},
    };
    return rows;
}

} // namespace

TEST(BadInput, EachRefusedInputThrowsItsExceptionAndTouchesNothingElse) {
    JNIEnv *e = env();
    // With a stray child, waitPid for -1 could block or collect that child instead of failing with
    // ECHILD.
    ASSERT_EQ(child_processes(), 0) << "\"any child\" rows need a process without children";
    for (const refusal_row &row : refusal_rows()) {
        // Each row in its own local frame, as a Java call of the entry would be.
        ASSERT_EQ(e->PushLocalFrame(32), JNI_OK);
        {
            // The inner braces end the target before the frame is popped, while its array
            // reference is still valid.
            target t(e);
            const std::vector<jbyte> array_before = t.array();
            // Counted once the target's pipe is open, so its two ends are in both counts and only
            // what the call opened or closed makes a difference.
            const int descriptors = open_descriptors();
            row.call(e, t);
            // Taken before the other checks, because they make JNI calls that are not allowed
            // while an exception is pending.
            const std::string got = outcome(take_exception(e));
            EXPECT_EQ(got, row.expected(e)) << row.name;
            // Must come while the target is alive. Reading here also catches bytes written by a
            // call that threw its exception afterwards.
            EXPECT_EQ(t.written(), row.written) << row.name << ": bytes that reached the pipe";
            EXPECT_EQ(t.array(), array_before) << row.name << ": the array changed";
            EXPECT_EQ(open_descriptors(), descriptors) << row.name << ": descriptors";
            // Keeps the condition the loop started with, on which the later waitPid rows depend.
            EXPECT_EQ(child_processes(), 0) << row.name << ": children";
            // pipe2 set the flag, so an open descriptor gives exactly FD_CLOEXEC, and a closed one
            // gives -1.
            EXPECT_EQ(fcntl(t.write, F_GETFD), FD_CLOEXEC) << row.name << ": the pipe's write end was closed";
        }
        // Releases the local references that the call and the checks made, so they do not pile up
        // over the rows.
        e->PopLocalFrame(nullptr);
    }
}

// ---- Inputs that break the launch's invariants ------------------------------

namespace {

// One command array that must abort the process. The message is compared whole, with the line
// number the assertion reports, so a row has to follow when that line moves. popen and exec report
// different lines for the same condition.
struct abort_row {
    const char *name;
    bool popen;
    int length;  // elements of the array
    int null_at; // the element left null, or -1
    const char *message;
};

// Element 0 would run touch on the marker: a launch that happened shows.
const abort_row abort_rows[] = {
    {"popen-empty", true, 0, -1, "tavin_jni: 62: Assertion failed: nargs > 0"},
    {"exec-empty", false, 0, -1, "tavin_jni: 141: Assertion failed: nargs > 0"},
    {"popen-null-first", true, 1, 0, "tavin_jni: 70: Assertion failed: jstr != NULL"},
    {"popen-null-second", true, 3, 1, "tavin_jni: 70: Assertion failed: jstr != NULL"},
    {"popen-null-last", true, 3, 2, "tavin_jni: 70: Assertion failed: jstr != NULL"},
    {"exec-null-first", false, 2, 0, "tavin_jni: 149: Assertion failed: jstr != NULL"},
    {"exec-null-second", false, 3, 1, "tavin_jni: 149: Assertion failed: jstr != NULL"},
};

} // namespace

// Runs in a process of its own, since the expected end is SIGABRT. The parent names the row and
// the marker file through two environment variables, both of which must be set.
TAVIN_SCENARIO(bad_launch_input) {
    const std::string name = getenv("TAVIN_BAD_ROW");
    const std::string marker = getenv("TAVIN_MARKER");
    for (const abort_row &row : abort_rows) {
        if (name != row.name) continue;
        const jclass manager = env->FindClass("org/orlet/jni/ShellManager");
        // After init the failure is reported through Java's fatal method and then as a labelled
        // line; without it, only the bare message would appear.
        Java_org_orlet_jni_ShellManager_init(env, manager);
        const jclass string_class = env->FindClass("java/lang/String");
        // The elements start as null, so leaving one out in the loop is enough to make the bad
        // element. For "popen-null-second" the array is touch, null, marker.
        const jobjectArray array = env->NewObjectArray(row.length, string_class, nullptr);
        // Three words are enough for the longest row; a row with more than three elements would
        // need more here.
        const char *words[] = {"/usr/bin/touch", marker.c_str(), marker.c_str()};
        for (int i = 0; i < row.length; ++i) {
            if (i == row.null_at) continue;
            const jstring word = env->NewStringUTF(words[i]);
            env->SetObjectArrayElement(array, i, word);
            env->DeleteLocalRef(word);
        }
        if (row.popen) {
            Java_org_orlet_jni_ShellManager_popen(env, manager, array);
        } else {
            Java_org_orlet_jni_ShellManager_exec(env, manager, array);
        }
    }
    // Reached when the entry returns, and also when no row has the given name. Either way the
    // parent sees a line it does not expect and a process that did not abort.
    printf("did not abort\n");
}

// Starts one process for each row and judges it from outside by its status, its two outputs and
// the marker file, which exists only if the command was launched before the assertion stopped it.
TEST(BadInput, BrokenCommandArraysAbortWithTheirAssertionBeforeLaunching) {
    // The pattern must match all of standard error, so extra output fails the row. The group holds
    // the message. Two newlines follow, because the message brings its own and the labelled line
    // adds another.
    const std::regex labelled("FATAL [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:000 (.*)\n\n");
    for (const abort_row &row : abort_rows) {
        // mkdtemp writes the chosen name over the X characters, so each row needs a fresh,
        // writable copy of the template.
        char dir[] = "/tmp/tavin-bad-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string marker = std::string(dir) + "/launched";
        scenario_options options;
        options.env = {std::string("TAVIN_BAD_ROW=") + row.name, "TAVIN_MARKER=" + marker};
        const child_result result = run_scenario("bad_launch_input", options);

        EXPECT_TRUE(aborted(result.status)) << row.name << ": status " << result.status << "\n" << result.out;
        // Java's fatal method first, then the labelled line, then nothing else.
        EXPECT_EQ(result.out, std::string("[host fatal] ") + row.message + "\n") << row.name;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(result.err, m, labelled)) << row.name << ": " << result.err;
        // A match gives two entries, the whole text and the group. Without a match there are none,
        // and the line above has already recorded the failure.
        if (m.size() == 2) {
            EXPECT_EQ(m[1], row.message) << row.name;
        }
        struct stat st {};
        // stat has to fail, because touch would have created the file.
        EXPECT_NE(stat(marker.c_str(), &st), 0) << row.name << ": a program was started";
        // Matters only when a program did run: rmdir removes nothing but an empty directory.
        unlink(marker.c_str());
        rmdir(dir);
    }
}
