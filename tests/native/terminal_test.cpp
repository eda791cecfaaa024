// SPDX-License-Identifier: Apache-2.0
// The terminal primitives and their ShellManager entries on real
// pseudo-terminals that the tests open: modes set and read back as the
// kernel holds them, sizes after a resize, descriptors that are no terminal
// refused with the system's text, the process's own terminal found, and a
// switch that a signal breaks off completed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"

using namespace tavin_test;

namespace {

constexpr const char *shell_exception = "org.orlet.jni.NativeShellException";

// Folding the class, the message and the absence of an exception into one string lets a single
// comparison check all three and print what came instead.
std::string outcome(const std::optional<exception_info> &e) { return e ? e->clazz + ": " + e->message : "<none>"; }
// The expected text is built with strerror at run time, so it follows the wording of the system
// the tests run on.
std::string failure(int errnum) { return std::string(shell_exception) + ": " + strerror(errnum); }

// A pseudo-terminal whose two sides close with it; the master stays open so
// that the terminal does not hang up.
struct pty {
    int master = -1;
    int slave = -1;
    // A null size leaves the window size unset. If openpty fails, both descriptors stay -1 and the
    // test is marked failed without being stopped, since a constructor cannot use the fatal
    // assertions that return.
    explicit pty(const struct winsize *size = nullptr) {
        if (openpty(&master, &slave, nullptr, nullptr, size) != 0) ADD_FAILURE() << "openpty: " << strerror(errno);
        // openpty takes no flags, so close-on-exec is added afterwards; it keeps both sides out of
        // programs that a test starts.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    // A copy would close the same two descriptors a second time, by then perhaps belonging to
    // something else.
    pty(const pty &) = delete;
    pty &operator=(const pty &) = delete;
    ~pty() {
        close(slave);
        close(master);
    }
};

// What the kernel holds, read past the library, in a form that compares and prints.
std::string kernel_mode(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return std::string("tcgetattr: ") + strerror(errno);
    std::string text = "i=" + std::to_string(t.c_iflag) + " o=" + std::to_string(t.c_oflag) +
                       " c=" + std::to_string(t.c_cflag) + " l=" + std::to_string(t.c_lflag) + " cc=";
    for (const cc_t c : t.c_cc)
        text += std::to_string(c) + ",";
    return text + " speeds=" + std::to_string(cfgetispeed(&t)) + "/" + std::to_string(cfgetospeed(&t));
}

// The layout must stay character for character that of kernel_mode, because the tests compare the
// two strings. Flags go in the order input, output, control, local, and speeds as input/output. A
// chars count other than NCCS gives a list of another length and so a mismatch.
std::string mode_text(const tavin_mode &m) {
    std::string text = "i=" + std::to_string(m.flags[0]) + " o=" + std::to_string(m.flags[1]) +
                       " c=" + std::to_string(m.flags[2]) + " l=" + std::to_string(m.flags[3]) + " cc=";
    for (int i = 0; i < m.chars; ++i)
        text += std::to_string(m.cc[i]) + ",";
    return text + " speeds=" + std::to_string(m.speeds[0]) + "/" + std::to_string(m.speeds[1]);
}

// Works on a copy, so the caller's mode stays usable as the one to restore. The control flags in
// flags[2] are left alone.
tavin_mode raw_of(tavin_mode m) {
    // The mask is widened to jlong before it is inverted, so its upper bits are ones and clear
    // nothing beyond the named flags.
    m.flags[0] &= ~static_cast<jlong>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    m.flags[1] &= ~static_cast<jlong>(OPOST);
    m.flags[3] &= ~static_cast<jlong>(ECHO | ICANON | IEXTEN | ISIG);
    // Without ICANON, a minimum of 1 and a timer of 0 make a read wait until at least one byte is
    // there.
    m.cc[VMIN] = 1;
    m.cc[VTIME] = 0;
    return m;
}

// Changes one flag word and one control character but keeps ICANON, so the round trip covers a
// terminal that still reads by lines.
tavin_mode echo_off_of(tavin_mode m) {
    m.flags[3] &= ~static_cast<jlong>(ECHO | ECHOE | ECHOK | ECHONL);
    m.cc[VINTR] = 7; /* and another interrupt key, Ctrl-G */
    return m;
}

} // namespace

TEST(TerminalMode, SetModesReadBackAsTheKernelHoldsThem) {
    const pty terminal;
    tavin_mode cooked{};
    // Fatal on failure, because every mode below is derived from this one.
    ASSERT_EQ(tavin_getmode(env(), terminal.slave, &cooked), 0) << outcome(take_exception(env()));
    EXPECT_EQ(cooked.chars, NCCS);
    EXPECT_EQ(mode_text(cooked), kernel_mode(terminal.slave));
    EXPECT_NE(cooked.flags[3] & ICANON, 0) << "a new terminal is in cooked mode";
    struct row {
        const char *name;
        tavin_mode mode;
    };
    // The order matters: each mode differs from the one before it, also when the list starts again
    // with the next timing, so a switch that did nothing would show.
    const row modes[] = {{"raw", raw_of(cooked)}, {"echo off", echo_off_of(cooked)}, {"cooked", cooked}};
    const char *whens[] = {"TCSANOW", "TCSADRAIN", "TCSAFLUSH"};
    for (int when = 0; when < 3; ++when) {
        for (const row &r : modes) {
            EXPECT_EQ(tavin_setmode(env(), terminal.slave, when, &r.mode), 0) << r.name << ", " << whens[when];
            EXPECT_EQ(outcome(take_exception(env())), "<none>") << r.name << ", " << whens[when];
            // The result is checked against tcgetattr as well as through tavin_getmode below; two
            // errors in the library that cancel each other out would pass the second check alone.
            EXPECT_EQ(kernel_mode(terminal.slave), mode_text(r.mode)) << r.name << ", " << whens[when];
            tavin_mode back{};
            EXPECT_EQ(tavin_getmode(env(), terminal.slave, &back), 0);
            EXPECT_EQ(mode_text(back), mode_text(r.mode)) << r.name << ", " << whens[when];
        }
    }
}

TEST(TerminalMode, TheEntriesCarryAModeThroughJavaArrays) {
    const pty terminal;
    JNIEnv *const e = env();
    const jlongArray flags = e->NewLongArray(4);
    const jbyteArray chars = e->NewByteArray(NCCS);
    const jintArray speeds = e->NewIntArray(2);
    Java_org_orlet_jni_ShellManager_getMode(e, nullptr, terminal.slave, flags, chars, speeds);
    ASSERT_EQ(outcome(take_exception(e)), "<none>");
    jlong lflag = 0;
    // Element 3 holds the local flags. Only this element is changed and written back, so the other
    // three return to the terminal just as getMode delivered them.
    e->GetLongArrayRegion(flags, 3, 1, &lflag);
    lflag &= ~static_cast<jlong>(ECHO | ICANON);
    e->SetLongArrayRegion(flags, 3, 1, &lflag);
    const jbyte quit_off = 0;
    e->SetByteArrayRegion(chars, VQUIT, 1, &quit_off);
    Java_org_orlet_jni_ShellManager_setMode(e, nullptr, terminal.slave, 1, flags, chars, speeds);
    EXPECT_EQ(outcome(take_exception(e)), "<none>");
    termios t{};
    tcgetattr(terminal.slave, &t);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0U);
    EXPECT_NE(t.c_lflag & ISIG, 0U) << "the flags not changed stay";
    EXPECT_EQ(t.c_cc[VQUIT], 0);

    // Arrays of other sizes are refused before the terminal is touched.
    const jbyteArray short_chars = e->NewByteArray(NCCS - 1);
    // The flags and speeds are the arrays accepted above, so the refusal can come only from the
    // array that is one element short.
    Java_org_orlet_jni_ShellManager_setMode(e, nullptr, terminal.slave, 0, flags, short_chars, speeds);
    EXPECT_EQ(outcome(take_exception(e)),
              "java.lang.IllegalArgumentException: a mode's arrays are not of this platform's sizes");
    Java_org_orlet_jni_ShellManager_getMode(e, nullptr, terminal.slave, nullptr, chars, speeds);
    EXPECT_EQ(outcome(take_exception(e)), "java.lang.NullPointerException: a mode array is null");
    // The local references are deleted by hand, as the test does not end with a return into Java
    // that would release them.
    for (const jobject local : {static_cast<jobject>(flags), static_cast<jobject>(chars), static_cast<jobject>(speeds),
                                static_cast<jobject>(short_chars)})
        e->DeleteLocalRef(local);
}

TEST(TerminalMode, WhatIsNoTerminalIsRefusedWithTheSystemsText) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The copy gets a number of at least 4000 and is closed at once. Descriptors opened later take
    // the lowest free number, so the pseudo-terminal below does not land on it and turn the
    // expected EBADF into success.
    const int closed = fcntl(null, F_DUPFD_CLOEXEC, 4000);
    close(closed);
    struct row {
        const char *name;
        int fd;
        int errnum;
    };
    const row rows[] = {
        {"a pipe", p[1], ENOTTY}, {"/dev/null", null, ENOTTY}, {"a descriptor that is not open", closed, EBADF}};
    const pty terminal;
    tavin_mode mode{};
    // A valid mode is read first, so that the refused tavin_setmode calls fail because of the
    // descriptor and not the mode's contents.
    ASSERT_EQ(tavin_getmode(env(), terminal.slave, &mode), 0);
    for (const row &r : rows) {
        // Asking whether a descriptor is a terminal is a question with the answer no, even for a
        // closed one: 0 and no exception, where the other primitives return -1 and raise.
        EXPECT_EQ(tavin_isatty(env(), r.fd), 0) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << r.name;
        tavin_mode got{};
        EXPECT_EQ(tavin_getmode(env(), r.fd, &got), -1) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), failure(r.errnum)) << r.name << ": reading the mode";
        EXPECT_EQ(tavin_setmode(env(), r.fd, 0, &mode), -1) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), failure(r.errnum)) << r.name << ": setting the mode";
        // No real size is -5, so finding it afterwards shows that the failed call wrote no row
        // count.
        jint rows_ = -5;
        jint columns = -5;
        EXPECT_EQ(tavin_size(env(), r.fd, &rows_, &columns), -1) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), failure(r.errnum)) << r.name << ": reading the size";
        EXPECT_EQ(rows_, -5) << r.name;
    }
    EXPECT_EQ(tavin_isatty(env(), terminal.slave), 1);
    // The timings run from 0 to 2, so 3 is the first value past the end; descriptor and mode are
    // both good here.
    EXPECT_EQ(tavin_setmode(env(), terminal.slave, 3, &mode), -1) << "no such when";
    EXPECT_EQ(outcome(take_exception(env())), failure(EINVAL));
    close(p[0]);
    close(p[1]);
    close(null);
}

TEST(TerminalSize, RowsAndColumnsAfterEachResize) {
    const pty unset;
    // Starting from -1 proves that the zeros expected below were written by the call.
    jint rows = -1;
    jint columns = -1;
    EXPECT_EQ(tavin_size(env(), unset.slave, &rows, &columns), 0);
    EXPECT_EQ(std::to_string(rows) + "x" + std::to_string(columns), "0x0") << "a size never set";

    struct winsize first {};
    first.ws_row = 24;
    first.ws_col = 80;
    const pty terminal(&first);
    // 65535 is the largest value the kernel's unsigned short fields hold; passed through a signed
    // 16-bit type it would come back as -1. Unequal pairs, tried both ways round, reveal swapped
    // rows and columns.
    const unsigned short sizes[][2] = {{24, 80}, {40, 100}, {1, 65535}, {65535, 1}, {30, 60}};
    JNIEnv *const e = env();
    const jintArray pair = e->NewIntArray(2);
    for (const auto &size : sizes) {
        struct winsize ws {};
        ws.ws_row = size[0];
        ws.ws_col = size[1];
        // The size is set on the master and read on the slave, since both sides share one window
        // size.
        ASSERT_EQ(ioctl(terminal.master, TIOCSWINSZ, &ws), 0);
        const std::string wanted = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        EXPECT_EQ(tavin_size(e, terminal.slave, &rows, &columns), 0);
        EXPECT_EQ(std::to_string(rows) + "x" + std::to_string(columns), wanted) << "the primitive";
        Java_org_orlet_jni_ShellManager_getSize(e, nullptr, terminal.slave, pair);
        EXPECT_EQ(outcome(take_exception(e)), "<none>");
        jint got[2] = {};
        e->GetIntArrayRegion(pair, 0, 2, got);
        EXPECT_EQ(std::to_string(got[0]) + "x" + std::to_string(got[1]), wanted) << "the entry";
    }
    e->DeleteLocalRef(pair);
}

// ---- The process's terminal, in processes of their own ------------------

namespace {

// Prints one line for what tavin_terminal gives: the exception, or the descriptor's kind and
// whether it survives an exec. The test compares these lines literally.
void describe_found(JNIEnv *env, const char *when) {
    const jlong fd = tavin_terminal(env);
    const auto thrown = take_exception(env);
    if (thrown) {
        printf("%s: %s\n", when, outcome(thrown).c_str());
        return;
    }
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    printf("%s: %s, %s, %s\n", when, fd == 0 ? "standard input" : "another descriptor",
           isatty(static_cast<int>(fd)) == 1 ? "a terminal" : "no terminal",
           (flags & FD_CLOEXEC) != 0 ? "close-on-exec" : "inherited");
    // A descriptor other than 0 was opened for the caller, who has to close it; standard input
    // belongs to the process and stays open.
    if (fd != 0) close(static_cast<int>(fd));
}

} // namespace

// Standard input is /dev/null: the terminal is /dev/tty, once there is one.
TAVIN_SCENARIO(terminal_found) {
    describe_found(env, "before a session");
    const pty terminal;
    // A new session has no controlling terminal, so opening /dev/tty fails with ENXIO. It also
    // makes the process a session leader, which TIOCSCTTY requires, so this step must come first.
    if (setsid() < 0) {
        printf("setsid: %s\n", strerror(errno));
        return;
    }
    describe_found(env, "in a session without a terminal");
    if (ioctl(terminal.slave, TIOCSCTTY, 0) != 0) {
        printf("TIOCSCTTY: %s\n", strerror(errno));
        return;
    }
    describe_found(env, "with a controlling terminal");
    // dup2 does not carry close-on-exec over to the copy, which is why the last line expects
    // "inherited". Standard input now wins although /dev/tty could still be opened.
    dup2(terminal.slave, 0);
    describe_found(env, "on standard input");
}

TEST(TheTerminal, IsStandardInputElseDevTtyElseTheSystemsText) {
    scenario_options options;
    options.stdin_path = "/dev/null";
    const child_result result = run_scenario("terminal_found", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    // Before its own session the child may have the terminal of whoever runs the tests.
    const std::string out = result.out.substr(result.out.find('\n') + 1);
    // Had the output no newline, npos + 1 would wrap to 0 and the whole text would be compared.
    EXPECT_EQ(out, "in a session without a terminal: " + failure(ENXIO) +
                       "\n"
                       "with a controlling terminal: another descriptor, a terminal, close-on-exec\n"
                       "on standard input: standard input, a terminal, inherited\n")
        << result.out;
}

// Every terminal call interrupted three times before it goes through: each
// primitive must still do its work and raise nothing.
TAVIN_SCENARIO(terminal_interrupted) {
    const pty terminal;
    tavin_mode mode{};
    const int got = tavin_getmode(env, terminal.slave, &mode);
    printf("read: %d, %s\n", got, outcome(take_exception(env)).c_str());
    const char *switches[] = {"TCSANOW", "TCSADRAIN", "TCSAFLUSH"};
    for (int when = 0; when < 3; ++when) {
        // The timings get raw, cooked and raw again, so each switch differs from the state before
        // it and "applied" cannot come from a leftover mode.
        const tavin_mode wanted = when % 2 == 0 ? raw_of(mode) : mode;
        const int rc = tavin_setmode(env, terminal.slave, when, &wanted);
        const std::string thrown = outcome(take_exception(env));
        // kernel_mode does not retry, so it relies on the first tavin_getmode having used up the
        // tcgetattr interruptions; otherwise it would return an error text and print "not
        // applied".
        printf("%s: %d, %s, %s\n", switches[when], rc, thrown.c_str(),
               kernel_mode(terminal.slave) == mode_text(wanted) ? "applied" : "not applied");
    }
    jint rows = 0;
    jint columns = 0;
    const int sized = tavin_size(env, terminal.slave, &rows, &columns);
    printf("size: %d, %s\n", sized, outcome(take_exception(env)).c_str());
    // With /dev/null on standard input, the search has to open /dev/tty, the last of the
    // interrupted calls, and that needs a controlling terminal.
    if (setsid() < 0 || ioctl(terminal.slave, TIOCSCTTY, 0) != 0) {
        printf("no controlling terminal: %s\n", strerror(errno));
        return;
    }
    describe_found(env, "found");
}

TEST(TerminalMode, CallsThatASignalInterruptsAreMadeAllTheSame) {
    scenario_options options;
    options.stdin_path = "/dev/null";
    options.preload = TAVIN_TERMINAL_FAULT_LIB;
    // This number has to agree with the count of 3 expected for each call below.
    options.env = {"TAVIN_INTERRUPT_TERMINAL=3"};
    const child_result result = run_scenario("terminal_interrupted", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "read: 0, <none>\n"
                          "TCSANOW: 0, <none>, applied\n"
                          "TCSADRAIN: 0, <none>, applied\n"
                          "TCSAFLUSH: 0, <none>, applied\n"
                          "size: 0, <none>\n"
                          "found: another descriptor, a terminal, close-on-exec\n");
    // Three of each were interrupted: the library did meet EINTR and went on.
    for (const char *call : {"tcgetattr", "tcsetattr", "TIOCGWINSZ", "open /dev/tty"}) {
        // The closing newline makes the whole line match, not merely a line that begins with the
        // same words.
        const std::string line = std::string("interrupted ") + call + "\n";
        size_t count = 0;
        for (size_t at = result.err.find(line); at != std::string::npos; at = result.err.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, 3U) << call << " in " << result.err;
    }
}
