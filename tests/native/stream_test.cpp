// SPDX-License-Identifier: Apache-2.0
// Waiting, writing, closing and the terminal width: the primitives and the
// ShellManager entries built on them, against real pipes, real children, a
// real pseudo-terminal and real signals.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

// Drives blocking system calls through the native entries and checks what comes back as a return
// value, as a pending Java exception and as bytes on the other end. The usual path is to prepare a
// pipe, shell child or array with the helpers, call the primitive or the entry, then take the
// exception and compare it as one line of text. The exception has to be taken before further JNI
// work, because most JNI functions may not be called while one is pending. Many tests finish by
// counting children or open descriptors, so a test that leaves either behind can make a later one
// fail.
extern char **environ;

using namespace tavin_test;
using bytes = std::vector<unsigned char>;

namespace {

// Expected for failed writes and closes; failed waits are expected to raise shell_exception
// instead.
constexpr const char *io_exception = "java.io.IOException";
constexpr const char *shell_exception = "org.orlet.jni.NativeShellException";

// "<none>" or "class: message", for comparisons that show what came back.
std::string outcome(const std::optional<exception_info> &e) { return e ? e->clazz + ": " + e->message : "<none>"; }
// Builds the expected text with strerror at run time, so the comparison follows the platform's own
// wording rather than a copy of it.
std::string failure(const char *clazz, int errnum) { return std::string(clazz) + ": " + strerror(errnum); }

// A pipe whose ends are closed with it. Both ends are close-on-exec, so a
// child started here holds no copy of either, and the read end never blocks.
struct pipe_pair {
    // -1 marks an end as already closed. A test that closes an end itself must store -1 here, or
    // the destructor closes the number a second time and may hit a descriptor opened since.
    int read = -1;
    int write = -1;
    pipe_pair() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << strerror(errno);
        read = p[0];
        write = p[1];
        // The flag belongs to this end alone, so the write end still blocks. Tests that hand the
        // read end to a blocking reader clear the flag first.
        fcntl(read, F_SETFL, O_NONBLOCK);
    }
    // A copy would close the same two descriptors again when it is destroyed.
    pipe_pair(const pipe_pair &) = delete;
    pipe_pair &operator=(const pipe_pair &) = delete;
    ~pipe_pair() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
    // Everything the pipe holds now, without waiting for more.
    bytes take() const {
        bytes got;
        unsigned char buf[65536];
        // The member named read hides the system call, hence the leading colons. The loop ends on
        // -1 when the pipe is empty but still has a writer, and on 0 when no writer is left.
        for (ssize_t n; (n = ::read(read, buf, sizeof buf)) > 0;)
            got.insert(got.end(), buf, buf + n);
        return got;
    }
};

// A descriptor number that is not open: far above the lowest free one, so
// that nothing the JVM opens meanwhile takes it.
int unused_descriptor() {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Returns the lowest free number from 4000 upwards. That number must lie below the process's
    // descriptor limit for the call to succeed.
    const int fd = fcntl(null, F_DUPFD_CLOEXEC, 4000);
    close(null);
    close(fd);
    return fd;
}

// Starts /bin/sh -c script, its standard input stdin_fd when that is not -1.
pid_t start_sh(const char *script, int stdin_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not inherit close-on-exec, so a pipe end that is itself
    // close-on-exec still reaches the shell as standard input.
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(script), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. On success the caller owns
    // the child and has to collect it, since several tests expect no child to remain.
    if (rc != 0) ADD_FAILURE() << "posix_spawn: " << strerror(rc);
    return pid;
}

// The result is a local reference, so callers create it inside in_frame, which releases it when
// the frame is popped.
jbyteArray new_array(const bytes &content) {
    const jbyteArray array = env()->NewByteArray(static_cast<jsize>(content.size()));
    env()->SetByteArrayRegion(array, 0, static_cast<jsize>(content.size()),
                              reinterpret_cast<const jbyte *>(content.data()));
    return array;
}
// Reads a copy of the region, so there is nothing to release. Tests compare it with the original
// content to show that a write left the Java array unchanged.
bytes array_content(jbyteArray array) {
    bytes content(static_cast<size_t>(env()->GetArrayLength(array)));
    env()->GetByteArrayRegion(array, 0, static_cast<jsize>(content.size()), reinterpret_cast<jbyte *>(content.data()));
    return content;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Random content also
// exposes lost or reordered pieces that a repeating pattern could hide.
bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    // The distribution is over int because the standard does not define it for character types.
    std::uniform_int_distribution<int> byte(0, 255);
    bytes out(n);
    for (auto &b : out)
        b = static_cast<unsigned char>(byte(gen));
    return out;
}

bytes file_content(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mkstemp creates the file as well as the name. The caller unlinks it.
std::string temp_file() {
    char path[] = "/tmp/tavin-stream-XXXXXX";
    close(mkstemp(path));
    return path;
}

// Calls fn the way the JVM calls a native method: in a local frame of its
// own, which -Xcheck:jni watches for references beyond its capacity.
void in_frame(const std::function<void()> &fn) {
    // Reserves room for at least 16 local references. The matching pop releases those made by fn,
    // so fn must not keep a reference for use afterwards.
    env()->PushLocalFrame(16);
    fn();
    env()->PopLocalFrame(nullptr);
}

// SIGUSR1, which the JVM leaves alone, counted by a handler that returns:
// with SA_RESTART a blocked call that moved nothing is restarted and one
// that moved some bytes returns short; without it the call fails with EINTR.
std::atomic<int> signals_taken{0};
// Runs in signal context, so it does nothing beyond one atomic addition. Relaxed order is enough
// because the counter guards no other data.
extern "C" void take_signal(int) { signals_taken.fetch_add(1, std::memory_order_relaxed); }

// The handler applies to the whole process and lasts as long as this object. It must be in place
// before the first SIGUSR1 is sent and stay until the last, because the default action of that
// signal ends the process.
struct usr1_handler {
    struct sigaction previous {};
    explicit usr1_handler(bool restart) {
        struct sigaction action {};
        action.sa_handler = take_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = restart ? SA_RESTART : 0;
        sigaction(SIGUSR1, &action, &previous);
    }
    ~usr1_handler() { sigaction(SIGUSR1, &previous, nullptr); }
};

// Signals the thread that made it every few milliseconds until stopped.
// Still running after three seconds, it runs give_up once: that unblocks a
// call that retried instead of failing, so the test fails rather than hangs.
struct signaller {
    // The sending thread reads this through the captured this pointer, so the object must stay at
    // one address until stop has returned.
    std::atomic<bool> done{false};
    std::thread thread;
    explicit signaller(std::function<void()> give_up) {
        // Taken here, on the constructing thread, and copied into the lambda; inside the lambda
        // pthread_self would name the sender instead. The object therefore has to be made on the
        // thread that will block.
        const pthread_t target = pthread_self();
        thread = std::thread([this, target, give_up = std::move(give_up)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!done.load() && std::chrono::steady_clock::now() < deadline) {
                // Repeated because a single signal could arrive before the call under test has
                // blocked, and would then interrupt nothing.
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Runs on the sending thread, so what give_up touches must not be used by the blocked
            // thread until stop has joined.
            if (!done.load()) give_up();
        });
    }
    // Must be called before the object is destroyed, since destroying a joinable std::thread
    // terminates the program. Once it returns, no further signal is sent and give_up is either
    // finished or will not run.
    void stop() {
        done.store(true);
        thread.join();
    }
};

// Fills the pipe so that the next blocking write to it waits for a reader.
size_t fill(const pipe_pair &p) {
    fcntl(p.write, F_SETFL, O_NONBLOCK);
    const bytes chunk(4096, 'f');
    size_t filled = 0;
    // Whole chunks first, until one is refused; the single bytes below then use up any space too
    // small for a chunk.
    for (ssize_t n; (n = write(p.write, chunk.data(), chunk.size())) > 0;)
        filled += static_cast<size_t>(n);
    for (ssize_t n; (n = write(p.write, chunk.data(), 1)) > 0;)
        filled += static_cast<size_t>(n);
    // Clears O_NONBLOCK again. With the flag left on, the next write would fail with EAGAIN
    // instead of waiting.
    fcntl(p.write, F_SETFL, 0);
    return filled;
}

// The state letter of a process in /proc, or '?' once it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain spaces or a ')', so the last
    // ')' is the reliable mark. In "123 (sh) T 1" it is at index 7, and the state letter is at 7 +
    // 2 = 9.
    const auto close_paren = line.rfind(')');
    // A process that is gone leaves the line empty. The npos test must come first, because npos +
    // 2 wraps round to 1.
    return close_paren == std::string::npos || close_paren + 2 >= line.size() ? '?' : line[close_paren + 2];
}

} // namespace

// ---- Waiting -------------------------------------------------------------

TEST(Wait, ExitCodeComesFromTheStatusAndAnyOtherEndGivesOne) {
    struct row {
        const char *name;
        const char *script;
        int code;
    };
    // 255 shows that the code is not sign-extended to -1. A child killed by a signal gives 1, so
    // the result alone cannot tell it from "exit 1".
    const row rows[] = {
        {"exit 0", "exit 0", 0},
        {"exit 3", "exit 3", 3},
        {"exit 255", "exit 255", 255},
        {"exit 1", "exit 1", 1},
        {"killed by SIGKILL", "kill -KILL $$", 1},
        {"killed by SIGTERM", "kill -TERM $$", 1},
    };
    struct way {
        const char *name;
        int (*wait)(jlong pid);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in way.
    const way ways[] = {
        {"tavin_wait", [](jlong pid) { return tavin_wait(env(), pid); }},
        {"waitPid", [](jlong pid) { return Java_org_orlet_jni_ShellManager_waitPid(env(), nullptr, pid); }},
    };
    for (const way &w : ways) {
        for (const row &r : rows) {
            const pid_t pid = start_sh(r.script);
            EXPECT_EQ(w.wait(pid), r.code) << w.name << ", " << r.name;
            EXPECT_EQ(outcome(take_exception(env())), "<none>") << w.name << ", " << r.name;
        }
    }
    // Shows that the waits collected the children as well as reporting their codes.
    EXPECT_EQ(child_processes(), 0);
}

TEST(Wait, AChildWhoseProgramCannotBeExecutedGivesOne) {
    char *args[] = {const_cast<char *>("/nonexistent/tavin-no-such-program"), nullptr};
    jlong pid = -1;
    // A value no expected result uses. ASSERT_EQ inside the lambda leaves only the lambda, so
    // after a failed start this -2 reaches the check below and fails it too.
    int code = -2;
    // The child reports on standard error; keep that out of the test's output.
    capture_stderr([&] {
        // Starting succeeds even though the program does not exist: the failure happens in the
        // child and shows only in the code that waitPid returns.
        ASSERT_EQ(tavin_exec(env(), args, &pid), 0);
        code = Java_org_orlet_jni_ShellManager_waitPid(env(), nullptr, pid);
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(outcome(take_exception(env())), "<none>");
    EXPECT_EQ(child_processes(), 0);
}

TEST(Wait, AStoppedAndContinuedChildIsNotReportedUntilItExits) {
    const pid_t pid = start_sh("kill -STOP $$; exit 7");
    std::atomic<bool> continued{false};
    // The main thread is blocked in tavin_wait, so another thread has to watch for the stop. It
    // polls up to 500 times, 10 ms apart, about five seconds in all.
    std::thread waker([&] {
        for (int i = 0; i < 500 && process_state(pid) != 'T'; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continued.store(process_state(pid) == 'T');
        // Sent even if the stop was never seen, so that a child which stops late is not left
        // waiting; the flag makes the test fail in that case.
        kill(pid, SIGCONT);
    });
    // If the stop were reported as an end, this would return before the child had exited, and the
    // code would not be 7.
    const int code = tavin_wait(env(), pid);
    waker.join();
    EXPECT_TRUE(continued.load()) << "the child never stopped";
    EXPECT_EQ(code, 7);
    EXPECT_EQ(outcome(take_exception(env())), "<none>");
    EXPECT_EQ(child_processes(), 0);
}

TEST(Wait, IdsAreNotCheckedSoZeroAndNegativeKeepTheirSystemMeaning) {
    struct row {
        const char *name;
        jlong id;
    };
    // The child inherits this process's group, so 0 and the negated group both match it, as -1
    // does.
    const row rows[] = {
        {"0: any child in this process group", 0},
        {"-1: any child", -1},
        {"minus the group: any child in that group", -static_cast<jlong>(getpgrp())},
    };
    for (const row &r : rows) {
        // The pid is dropped on purpose: the ids name a set of children. This gives a definite
        // answer only while no other child exists, which the count at the end of each row confirms
        // for the next one.
        start_sh("exit 6");
        EXPECT_EQ(Java_org_orlet_jni_ShellManager_waitPid(env(), nullptr, r.id), 6) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << r.name;
        EXPECT_EQ(child_processes(), 0) << r.name;
    }
}

TEST(Wait, NoSuchChildRaisesTheSystemTextForEchild) {
    const pid_t collected = start_sh("exit 0");
    ASSERT_EQ(tavin_wait(env(), collected), 0);
    struct row {
        const char *name;
        jlong id;
    };
    // Each of these ids makes waitpid fail with ECHILD. The last row holds only because the single
    // child was collected above.
    const row rows[] = {
        {"a child already collected", collected},
        {"this process itself", getpid()},
        {"init, not a child", 1},
        {"any child, with none left", -1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(tavin_wait(env(), r.id), -1) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), failure(shell_exception, ECHILD)) << r.name;
        EXPECT_EQ(Java_org_orlet_jni_ShellManager_waitPid(env(), nullptr, r.id), -1) << r.name;
        EXPECT_EQ(outcome(take_exception(env())), failure(shell_exception, ECHILD)) << r.name;
    }
}

TEST(Wait, AnInterruptedWaitRaisesInsteadOfRetrying) {
    pipe_pair input;
    // The shell shares this open pipe end, flags included. Left non-blocking, its read would fail
    // at once and the child would exit before a signal could interrupt the wait.
    fcntl(input.read, F_SETFL, 0);
    // The shell waits for a line that never comes and ends when the write end is closed. It holds
    // no copy of that end, because the descriptor is close-on-exec.
    const pid_t pid = start_sh("read line", input.read);
    std::atomic<bool> released{false};
    const auto release = [&] {
        // Either the signaller or the test may call release; the exchange lets only the first call
        // close the descriptor.
        if (!released.exchange(true)) {
            close(input.write);
        }
    };
    int code = -2;
    {
        // Declared before nag, and nag is stopped inside the block, so the handler is installed
        // for as long as signals are sent.
        const usr1_handler handler(false);
        signaller nag(release);
        code = tavin_wait(env(), pid);
        nag.stop();
    }
    EXPECT_EQ(code, -1);
    EXPECT_EQ(outcome(take_exception(env())), failure(shell_exception, EINTR));

    // Does nothing if the signaller has already given up. Otherwise this ends the child's input so
    // that it can exit.
    release();
    // release has closed the descriptor by now, so the destructor must not do it again.
    input.write = -1;
    int status = 0;
    // The interrupted wait collected nothing, so the child is still there to be collected here.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(child_processes(), 0);
}

// ---- Writing -------------------------------------------------------------

TEST(Write, WriteByteSendsTheLowEightBits) {
    struct row {
        jint value;
        unsigned char sent;
    };
    // 511 is 0x1FF and sends 0xFF; -255 is 0xFFFFFF01 and sends 0x01; INT_MIN is 0x80000000 and
    // sends 0x00.
    const row rows[] = {{65, 0x41}, {511, 0xFF}, {256, 0x00}, {-1, 0xFF}, {0x80, 0x80}, {INT_MIN, 0x00}, {-255, 0x01}};
    pipe_pair p;
    for (const row &r : rows) {
        Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, p.write, r.value);
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << r.value;
        EXPECT_EQ(p.take(), bytes{r.sent}) << r.value;
    }
}

// Only a positive length on a slice inside the array is written; a null
// array and a slice that leaves the array are refused before any byte moves.
TEST(Write, WriteBytesWritesTheSliceAndRefusesBadOnesWithoutWriting) {
    const bytes content = {10, 20, 30, 40, 50, 60};
    struct row {
        bool null_array;
        jint offset;
        jint len;
        const char *thrown; // exception class, or nullptr
        bytes written;
    };
    const char *npe = "java.lang.NullPointerException";
    const char *aioobe = "java.lang.ArrayIndexOutOfBoundsException";
    // The order of the checks shows in the rows: a null array is refused even when the length is
    // zero or negative, and for a real array such a length returns before the offset is looked at,
    // so offset 100 with length -3 is accepted. Offset 1 with INT_MAX would overflow a 32-bit sum,
    // and -3 with 5 ends inside the array but starts outside it.
    const row rows[] = {
        {false, 2, 3, nullptr, {30, 40, 50}},
        {false, 0, 6, nullptr, content},
        {false, 5, 1, nullptr, {60}},
        {false, 6, 0, nullptr, {}},
        {false, -5, 0, nullptr, {}},
        {false, 100, -3, nullptr, {}},
        {false, INT_MIN, INT_MIN, nullptr, {}},
        {true, 0, 3, npe, {}},
        {true, 0, 0, npe, {}},
        {true, 5, -1, npe, {}},
        {false, -1, 1, aioobe, {}},
        {false, INT_MIN, 1, aioobe, {}},
        {false, 0, 7, aioobe, {}},
        {false, 5, 2, aioobe, {}},
        {false, 6, 1, aioobe, {}},
        {false, INT_MAX, 1, aioobe, {}},
        {false, 1, INT_MAX, aioobe, {}},
        {false, -3, 5, aioobe, {}},
    };
    pipe_pair p;
    for (const row &r : rows) {
        std::ostringstream name;
        name << (r.null_array ? "null" : "array") << ", offset " << r.offset << ", len " << r.len;
        in_frame([&] {
            const jbyteArray array = new_array(content);
            Java_org_orlet_jni_ShellManager_writeBytes(env(), nullptr, p.write, r.null_array ? nullptr : array,
                                                       r.offset, r.len);
            // Taken before array_content, whose JNI calls are not allowed with an exception
            // pending.
            const auto thrown = take_exception(env());
            EXPECT_EQ(thrown ? thrown->clazz : "<none>", r.thrown ? r.thrown : "<none>") << name.str();
            EXPECT_EQ(p.take(), r.written) << name.str();
            EXPECT_EQ(array_content(array), content) << name.str();
        });
    }
}

TEST(Write, ALargeSliceReachesAChildByteForByte) {
    const std::string path = temp_file();
    const std::string script = "exec cat > " + path;
    char *args[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(script.c_str()),
                    nullptr};
    // Far more than a pipe holds, not a whole number of copy chunks, and
    // starting and ending off the array's edges.
    const bytes content = random_bytes((8U << 20) + 13, 7);
    const jint offset = 3;
    // The slice starts 3 bytes in and is 8 bytes shorter than the array, so the last 5 bytes are
    // left out: 8388621 bytes in the array, 8388613 sent.
    const jint len = static_cast<jint>(content.size()) - 8;
    const int descriptors = open_descriptors();

    jlong pid = -1;
    jlong fd = -1;
    ASSERT_EQ(tavin_popen(env(), args, &pid, &fd), 0);
    in_frame([&] {
        const jbyteArray array = new_array(content);
        Java_org_orlet_jni_ShellManager_writeBytes(env(), nullptr, fd, array, offset, len);
        EXPECT_EQ(outcome(take_exception(env())), "<none>");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print the contents of both
        // vectors on failure.
        EXPECT_TRUE(array_content(array) == content) << "the array changed";
    });
    // Must come before the wait: cat exits only at the end of its input, so waiting first would
    // never return.
    Java_org_orlet_jni_ShellManager_close(env(), nullptr, fd);
    EXPECT_EQ(outcome(take_exception(env())), "<none>");
    EXPECT_EQ(Java_org_orlet_jni_ShellManager_waitPid(env(), nullptr, pid), 0);
    EXPECT_EQ(outcome(take_exception(env())), "<none>");

    // Read only after the child has been collected, when cat has finished writing the file.
    const bytes received = file_content(path);
    unlink(path.c_str());
    EXPECT_EQ(received.size(), static_cast<size_t>(len));
    EXPECT_TRUE(received == bytes(content.begin() + offset, content.begin() + offset + len))
        << "the child received other bytes";
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(child_processes(), 0);
}

// A blocked write that a signal interrupts after moving some bytes returns
// short; the rest must still follow, once and in order.
TEST(Write, WritesThatReturnShortAreCompleted) {
    pipe_pair p;
    // Makes the read end blocking again; otherwise the reader would stop the first time it found
    // the pipe empty.
    fcntl(p.read, F_SETFL, 0);
    // One page of room against 1 MiB of content keeps the writer blocked for much of the test, so
    // signals are likely to land in the middle of a write.
    fcntl(p.write, F_SETPIPE_SZ, 4096);
    const bytes content = random_bytes(1U << 20, 11);
    const pthread_t writer = pthread_self();
    bytes received;
    // SA_RESTART matters here: a signal that arrives before any byte has moved must not fail the
    // write with EINTR. It must also outlive the reader, which sends the signals.
    const usr1_handler handler(true);
    signals_taken.store(0);
    std::thread reader([&] {
        unsigned char buf[1000];
        // Only this thread touches received until the join. It signals after each read, when the
        // writer may have moved part of its data and be waiting for more room.
        for (ssize_t n; (n = read(p.read, buf, sizeof buf)) > 0;) {
            received.insert(received.end(), buf, buf + n);
            pthread_kill(writer, SIGUSR1);
        }
    });
    tavin_write(env(), p.write, content.data(), static_cast<int>(content.size()));
    const auto thrown = take_exception(env());
    // Gives the reader its end of input; without this the join would wait forever.
    close(p.write);
    p.write = -1;
    reader.join();
    EXPECT_EQ(outcome(thrown), "<none>");
    // Confirms that signals were delivered at all, since the data would also arrive intact without
    // them.
    EXPECT_GT(signals_taken.load(), 0);
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content) << "bytes lost, repeated or reordered";
}

// A non-blocking pipe with room for one page takes the first page of the
// first chunk and then refuses: those bytes stay written, nothing follows.
TEST(Write, BytesBeforeAFailureStayWrittenAndNothingFollows) {
    pipe_pair p;
    fcntl(p.write, F_SETPIPE_SZ, 4096);
    fcntl(p.write, F_SETFL, O_NONBLOCK);
    const bytes content = random_bytes(20000, 13);
    const jint offset = 5;
    // 20000 - 5 = 19995 bytes, several times the 4096 the pipe can hold, so the write cannot
    // finish without a reader.
    const jint len = static_cast<jint>(content.size()) - offset;
    struct way {
        const char *name;
        std::function<std::string()> write; // the outcome
    };
    const way ways[] = {
        {"tavin_write",
         [&] {
             tavin_write(env(), p.write, content.data() + offset, len);
             return outcome(take_exception(env()));
         }},
        {"writeBytes",
         [&] {
             std::string got;
             in_frame([&] {
                 const jbyteArray array = new_array(content);
                 Java_org_orlet_jni_ShellManager_writeBytes(env(), nullptr, p.write, array, offset, len);
                 got = outcome(take_exception(env()));
                 EXPECT_TRUE(array_content(array) == content) << "the array changed";
             });
             return got;
         }},
    };
    for (const way &w : ways) {
        EXPECT_EQ(w.write(), failure(io_exception, EAGAIN)) << w.name;
        // Exactly one page, content[5] to content[4100], has arrived. take also empties the pipe,
        // which the second way needs in order to start from the same state.
        EXPECT_TRUE(p.take() == bytes(content.begin() + offset, content.begin() + offset + 4096)) << w.name;
    }
}

TEST(Write, AnInterruptedWriteRaisesInsteadOfRetrying) {
    pipe_pair p;
    const size_t filled = fill(p);
    {
        const usr1_handler handler(false);
        // Giving up drains the pipe, so a write that kept retrying would succeed and the missing
        // exception would fail the test.
        signaller nag([&] { p.take(); });
        tavin_write(env(), p.write, "x", 1);
        nag.stop();
    }
    EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, EINTR));
    const bytes held = p.take();
    // The pipe still holds just what fill put there, so the refused byte was not added.
    EXPECT_EQ(held.size(), filled);
    EXPECT_TRUE(held == bytes(filled, 'f')) << "the interrupted byte was written";
}

TEST(Write, NoSystemCallForAnEmptyWrite) {
    // On a descriptor that is not open any system call would fail.
    const int closed = unused_descriptor();
    for (const int len : {0, -1, INT_MIN}) {
        tavin_write(env(), closed, "x", len);
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << len;
    }
}

// Each failed call raises java.io.IOException with the system's text alone.
TEST(Write, FailedWritesAndClosesCarryTheSystemText) {
    pipe_pair p;
    const int closed = unused_descriptor();
    const bytes content = {1, 2, 3, 4};
    struct row {
        const char *name;
        int errnum;
        std::function<void()> call;
    };
    // Writing to the read end gives EBADF as well, because that descriptor is open but not for
    // writing.
    const row rows[] = {
        {"tavin_write, not open", EBADF, [&] { tavin_write(env(), closed, "ab", 2); }},
        {"writeByte, not open", EBADF, [&] { Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, closed, 1); }},
        {"writeByte to the read end", EBADF,
         [&] { Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, p.read, 1); }},
        {"writeByte to -1", EBADF, [&] { Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, -1, 1); }},
        {"tavin_close, not open", EBADF, [&] { tavin_close(env(), closed); }},
        {"close, not open", EBADF, [&] { Java_org_orlet_jni_ShellManager_close(env(), nullptr, closed); }},
    };
    for (const row &r : rows) {
        r.call();
        EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, r.errnum)) << r.name;
    }

    in_frame([&] {
        const jbyteArray array = new_array(content);
        Java_org_orlet_jni_ShellManager_writeBytes(env(), nullptr, closed, array, 1, 2);
        EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, EBADF)) << "writeBytes, not open";
        EXPECT_EQ(array_content(array), content);
    });

    // The JVM ignores SIGPIPE, so a pipe without a reader fails the write.
    close(p.read);
    // Already closed above; the destructor now closes only the write end.
    p.read = -1;
    Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, p.write, 1);
    EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, EPIPE)) << "no reader";
}

TEST(Close, TheSecondCloseOfADescriptorFailsWithEbadf) {
    struct way {
        const char *name;
        void (*close)(jlong jfd);
    };
    const way ways[] = {
        {"tavin_close", [](jlong jfd) { tavin_close(env(), jfd); }},
        {"close", [](jlong jfd) { Java_org_orlet_jni_ShellManager_close(env(), nullptr, jfd); }},
    };
    for (const way &w : ways) {
        // Counted before the pipe is made, so the final comparison covers both pipe ends and the
        // moved copy.
        const int descriptors = open_descriptors();
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        // Moved far up, so that nothing reuses the number between the closes.
        const int fd = fcntl(p[1], F_DUPFD_CLOEXEC, 4000);
        close(p[1]);
        close(p[0]);
        w.close(fd);
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << w.name;
        // F_GETFD fails on a number that is not open, so this shows that the first close really
        // released the descriptor and did not merely stay silent.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << w.name << ": still open";
        w.close(fd);
        EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, EBADF)) << w.name;
        EXPECT_EQ(open_descriptors(), descriptors) << w.name;
    }
}

// ---- Low 32 bits ---------------------------------------------------------

TEST(Narrowing, OnlyTheLow32BitsOfADescriptorOrIdReachTheSystem) {
    // The patterns set a single high bit, several bits, all of the upper half, and the sign bit
    // alone, so negative values are covered too.
    const jlong highs[] = {
        jlong{1} << 32,
        jlong{5} << 32,
        static_cast<jlong>(0xFFFFFFFF00000000ULL),
        LLONG_MIN,
    };
    for (const jlong high : highs) {
        // Goes through unsigned int so that a negative low half would not spread its sign into the
        // high bits. With 1 << 32 and descriptor 7 the result is 0x100000007, of which only the 7
        // should reach the system.
        const auto with = [high](int low) { return high | static_cast<jlong>(static_cast<unsigned int>(low)); };
        std::ostringstream name;
        name << "high bits 0x" << std::hex << static_cast<unsigned long long>(high);

        pipe_pair p;
        Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, with(p.write), 'A');
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << name.str();
        in_frame([&] {
            const jbyteArray array = new_array({'B', 'C'});
            Java_org_orlet_jni_ShellManager_writeBytes(env(), nullptr, with(p.write), array, 0, 2);
            EXPECT_EQ(outcome(take_exception(env())), "<none>") << name.str();
        });
        tavin_write(env(), with(p.write), "D", 1);
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << name.str();
        // The letters stand in call order, showing that writeByte, writeBytes and tavin_write each
        // reached the real pipe.
        EXPECT_EQ(p.take(), (bytes{'A', 'B', 'C', 'D'})) << name.str();

        Java_org_orlet_jni_ShellManager_close(env(), nullptr, with(p.write));
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << name.str();
        EXPECT_EQ(fcntl(p.write, F_GETFD), -1) << name.str() << ": not closed";
        // The entry closed the real descriptor, so the destructor must leave that number alone.
        p.write = -1;

        const int closed = unused_descriptor();
        Java_org_orlet_jni_ShellManager_writeByte(env(), nullptr, with(closed), 'A');
        EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, EBADF)) << name.str();
        tavin_close(env(), with(closed));
        EXPECT_EQ(outcome(take_exception(env())), failure(io_exception, EBADF)) << name.str();

        const pid_t pid = start_sh("exit 4");
        EXPECT_EQ(Java_org_orlet_jni_ShellManager_waitPid(env(), nullptr, with(pid)), 4) << name.str();
        EXPECT_EQ(outcome(take_exception(env())), "<none>") << name.str();
        EXPECT_EQ(child_processes(), 0) << name.str();
    }
}

// ---- Terminal width ------------------------------------------------------

TEST(Width, ColumnsOfTheTerminalOnStandardOutputOrMinusOne) {
    struct winsize eighty {};
    eighty.ws_row = 24;
    eighty.ws_col = 80;
    struct winsize widest {};
    // 65535 is the largest value the 16-bit ws_col can hold; a signed 16-bit reading would turn it
    // into -1, the answer for no terminal.
    widest.ws_row = 1;
    widest.ws_col = 65535;
    struct row {
        const char *name;
        std::function<int()> open; // the descriptor to become standard output, or -1 for none
        int width;
    };
    const std::string path = temp_file();
    // The master side stays open to the end: without it the terminal hangs up.
    std::vector<int> masters;
    // Returns an opener, so the terminal is made only when its row runs. The opener keeps the
    // address of size and a reference to masters, both of which must outlive rows. A null size
    // leaves the terminal at zero columns, which is reported as 0 and not as -1.
    const auto pty = [&masters](struct winsize *size) {
        return [&masters, size] {
            int master = -1;
            int slave = -1;
            if (openpty(&master, &slave, nullptr, nullptr, size) != 0) ADD_FAILURE() << "openpty: " << strerror(errno);
            masters.push_back(master);
            return slave;
        };
    };
    const row rows[] = {
        {"a terminal 80 columns wide", pty(&eighty), 80},
        {"a terminal 65535 columns wide", pty(&widest), 65535},
        {"a terminal whose size was never set", pty(nullptr), 0},
        {"a regular file", [&] { return open(path.c_str(), O_WRONLY | O_CLOEXEC); }, -1},
        {"a pipe",
         [] {
             int p[2];
             if (pipe2(p, O_CLOEXEC) != 0) return -1;
             close(p[0]);
             return p[1];
         },
         -1},
        {"/dev/null", [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }, -1},
        {"no standard output", [] { return -1; }, -1},
    };
    // Taken before any row opens a descriptor and compared after the masters are closed, so a
    // descriptor left by a row shows up.
    const int descriptors = open_descriptors();
    for (const row &r : rows) {
        const int target = r.open();
        // Sends out buffered text while descriptor 1 is still the real output; later it would end
        // up in the row's target.
        fflush(stdout);
        const int saved = dup(1);
        if (target >= 0) {
            dup2(target, 1);
            // Descriptor 1 now holds its own copy. For a terminal, the master kept in masters is
            // what stays open.
            close(target);
        } else {
            close(1);
        }
        // Nothing may print while descriptor 1 is borrowed: gtest writes there.
        const int from_entry = Java_org_orlet_jni_ShellManager_getScreenWidth(env(), nullptr);
        // Only stored here, since checking it could print while descriptor 1 is borrowed. Taking
        // it now also keeps an exception from the entry out of the next call.
        const auto thrown = take_exception(env());
        const int from_primitive = tavin_width(env());
        // Puts the real output back and, in the same step, closes whatever stood on descriptor 1.
        // It also works when the row had left that descriptor closed.
        dup2(saved, 1);
        close(saved);

        EXPECT_EQ(from_entry, r.width) << r.name;
        EXPECT_EQ(from_primitive, r.width) << r.name;
        EXPECT_EQ(outcome(thrown), "<none>") << r.name;
    }
    for (const int master : masters)
        close(master);
    unlink(path.c_str());
    EXPECT_EQ(open_descriptors(), descriptors);
}
