// Launching programs: what a real child receives (its argument bytes, the
// environment, its descriptors and signal state), how a program that cannot
// start shows, and what a launch leaves behind when the pipe or the child
// cannot be made. Each launch runs through the primitives and through the
// JNI entries, whose every borrowed string and element reference is counted.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <climits>

#include <gtest/gtest.h>

#include "harness.hpp"

extern char **environ;

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_init(JNIEnv *env, jclass cls);
extern "C" JNIEXPORT jobject JNICALL Java_org_orlet_jni_ShellManager_exec(JNIEnv *env, jclass cls,
                                                                          jobjectArray cmdArgs);
extern "C" JNIEXPORT jobject JNICALL Java_org_orlet_jni_ShellManager_popen(JNIEnv *env, jclass cls,
                                                                           jobjectArray cmdArgs);

using namespace tavin_test;

namespace {

// ---- Files and bytes -------------------------------------------------------

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::string hex(const std::string &bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

// What /proc/<pid>/cmdline and /proc/<pid>/environ hold: each string and a NUL.
std::string nul_joined(const std::vector<std::string> &strings) {
    std::string out;
    for (const auto &s : strings)
        out += s + '\0';
    return out;
}

std::vector<std::string> host_environment() {
    std::vector<std::string> entries;
    for (char **e = environ; *e != nullptr; ++e)
        entries.emplace_back(*e);
    return entries;
}

// A directory of its own, removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        char name[] = "/tmp/tavin-launch-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// ---- Arguments: the Java string and the bytes the child must get ------------

struct text {
    std::u16string java;
    std::string bytes; // modified UTF-8 of java
};

text ascii(const std::string &s) { return {std::u16string(s.begin(), s.end()), s}; }
text operator+(const text &a, const text &b) { return {a.java + b.java, a.bytes + b.bytes}; }

const text e_acute = {u"\u00E9", "\xC3\xA9"};
const text grinning = {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"}; // one surrogate at a time
const text nul_char = {std::u16string(1, u'\0'), "\xC0\x80"};

jstring java_string(JNIEnv *env, const std::u16string &s) {
    return env->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
}

// ---- Watching what a JNI entry borrows -------------------------------------

// The books kept on one entry call: the command array's element references
// fetched and deleted, and the strings borrowed through them and given back,
// each by the index of its element. Calls on other objects (the JVM's own
// natives run on this thread too) pass unbooked.
struct jni_books {
    jobjectArray array = nullptr;
    int borrowed = 0;
    std::map<const char *, jsize> outstanding; // borrowed and not yet given back
    int wrong_releases = 0;                    // given back without having been borrowed, or with another element
    std::map<jobject, jsize> live_elements;
    size_t most_live = 0;
    jthrowable first_thrown = nullptr; // what the call raised first
    bool echo = false;                 // tell each borrowed string on standard output at once
};

jni_books *books = nullptr;
const JNINativeInterface_ *jvm_functions = nullptr;
JNINativeInterface_ watched_functions;

jobject JNICALL watched_element(JNIEnv *env, jobjectArray array, jsize index) {
    const jobject element = jvm_functions->GetObjectArrayElement(env, array, index);
    if (element != nullptr && jvm_functions->IsSameObject(env, array, books->array)) {
        books->live_elements[element] = index;
        books->most_live = std::max(books->most_live, books->live_elements.size());
    }
    return element;
}

void JNICALL watched_delete(JNIEnv *env, jobject ref) {
    books->live_elements.erase(ref);
    jvm_functions->DeleteLocalRef(env, ref);
}

const char *JNICALL watched_borrow(JNIEnv *env, jstring s, jboolean *is_copy) {
    const char *chars = jvm_functions->GetStringUTFChars(env, s, is_copy);
    const auto element = books->live_elements.find(s);
    if (chars != nullptr && element != books->live_elements.end()) {
        ++books->borrowed;
        books->outstanding[chars] = element->second;
        if (books->echo) {
            // Unbuffered: the process may abort right after.
            const std::string line = std::string("borrowed: ") + chars + "\n";
            if (write(STDOUT_FILENO, line.data(), line.size()) < 0) ADD_FAILURE() << "echo lost";
        }
    }
    return chars;
}

jint JNICALL watched_throw(JNIEnv *env, jthrowable thrown) {
    // A reference of the books' own: the caller may delete its own once thrown.
    if (books->first_thrown == nullptr)
        books->first_thrown = static_cast<jthrowable>(jvm_functions->NewLocalRef(env, thrown));
    return jvm_functions->Throw(env, thrown);
}

void JNICALL watched_release(JNIEnv *env, jstring s, const char *chars) {
    const auto element = books->live_elements.find(s);
    if (element != books->live_elements.end()) {
        const auto found = books->outstanding.find(chars);
        if (found == books->outstanding.end() || found->second != element->second) {
            ++books->wrong_releases;
        } else {
            books->outstanding.erase(found);
        }
    }
    jvm_functions->ReleaseStringUTFChars(env, s, chars);
}

// While alive, the real environment's calls go through the books first. The
// environment itself stays the JVM's own: only its function table is swapped.
struct watch_jni {
    JNIEnv *env;
    jni_books kept;
    watch_jni(JNIEnv *e, jobjectArray array, bool echo = false) : env(e) {
        kept.array = array;
        kept.echo = echo;
        jvm_functions = env->functions;
        watched_functions = *env->functions;
        watched_functions.GetObjectArrayElement = watched_element;
        watched_functions.DeleteLocalRef = watched_delete;
        watched_functions.GetStringUTFChars = watched_borrow;
        watched_functions.ReleaseStringUTFChars = watched_release;
        watched_functions.Throw = watched_throw;
        books = &kept;
        env->functions = &watched_functions;
    }
    ~watch_jni() {
        env->functions = jvm_functions;
        books = nullptr;
    }
    watch_jni(const watch_jni &) = delete;
    watch_jni &operator=(const watch_jni &) = delete;
};

// Empty when the entry gave back all it borrowed, else what it kept.
std::string unbalanced(const jni_books &b, int nargs) {
    std::ostringstream out;
    if (b.borrowed != nargs) out << "borrowed " << b.borrowed << " of " << nargs << " strings; ";
    if (!b.outstanding.empty()) out << b.outstanding.size() << " never given back; ";
    if (b.wrong_releases != 0) out << b.wrong_releases << " given back with the wrong string; ";
    if (!b.live_elements.empty()) out << b.live_elements.size() << " element references left; ";
    if (b.most_live > 1) out << b.most_live << " element references alive at once; ";
    return out.str();
}

// ---- Launching through each route ------------------------------------------

enum class route { exec_direct, popen_direct, exec_jni, popen_jni };
const route all_routes[] = {route::exec_direct, route::popen_direct, route::exec_jni, route::popen_jni};

const char *name_of(route r) {
    switch (r) {
    case route::exec_direct: return "tavin_exec";
    case route::popen_direct: return "tavin_popen";
    case route::exec_jni: return "ShellManager.exec";
    case route::popen_jni: return "ShellManager.popen";
    }
    return "?";
}
bool piped(route r) { return r == route::popen_direct || r == route::popen_jni; }
bool through_jni(route r) { return r == route::exec_jni || r == route::popen_jni; }

jclass manager_class(JNIEnv *env) { return env->FindClass("org/orlet/jni/ShellManager"); }

jobjectArray java_array(JNIEnv *env, const std::vector<std::optional<text>> &args) {
    const jclass string_class = env->FindClass("java/lang/String");
    const jobjectArray array = env->NewObjectArray(static_cast<jsize>(args.size()), string_class, nullptr);
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i]) continue;
        const jstring s = java_string(env, args[i]->java);
        env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(string_class);
    return array;
}

jobject call_entry(JNIEnv *env, bool pipe, jobjectArray array) {
    const jclass manager = manager_class(env);
    const jobject shell = pipe ? Java_org_orlet_jni_ShellManager_popen(env, manager, array)
                               : Java_org_orlet_jni_ShellManager_exec(env, manager, array);
    env->DeleteLocalRef(manager);
    return shell;
}

jlong shell_field(JNIEnv *env, jobject shell, const char *method) {
    const jclass cls = env->GetObjectClass(shell);
    const jlong value = env->CallLongMethod(shell, env->GetMethodID(cls, method, "()J"));
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        ADD_FAILURE() << "NativeShell." << method << " threw";
    }
    env->DeleteLocalRef(cls);
    return value;
}

struct child {
    jlong pid = -1;
    jlong fd = -1; // the pipe's write end, for popen
};

// Starts args through r. A launch that reports failure, or a JNI entry that
// keeps anything it borrowed, fails the test.
child launch(route r, const std::vector<text> &args) {
    JNIEnv *e = env();
    child c;
    if (!through_jni(r)) {
        std::vector<char *> argv;
        for (const text &a : args)
            argv.push_back(const_cast<char *>(a.bytes.c_str()));
        argv.push_back(nullptr);
        const int rc = piped(r) ? tavin_popen(e, argv.data(), &c.pid, &c.fd) : tavin_exec(e, argv.data(), &c.pid);
        EXPECT_EQ(rc, 0) << name_of(r);
        if (auto thrown = take_exception(e)) ADD_FAILURE() << name_of(r) << " threw " << thrown->message;
        return c;
    }
    e->PushLocalFrame(16);
    const jobjectArray array = java_array(e, std::vector<std::optional<text>>(args.begin(), args.end()));
    jobject shell = nullptr;
    std::string kept;
    {
        watch_jni watch(e, array);
        shell = call_entry(e, piped(r), array);
        kept = unbalanced(watch.kept, static_cast<int>(args.size()));
    }
    EXPECT_EQ(kept, "") << name_of(r);
    if (auto thrown = take_exception(e)) ADD_FAILURE() << name_of(r) << " threw " << thrown->message;
    if (shell != nullptr) {
        c.pid = shell_field(e, shell, "pid");
        c.fd = shell_field(e, shell, "fd");
    } else {
        ADD_FAILURE() << name_of(r) << " returned null";
    }
    e->PopLocalFrame(nullptr);
    if (!piped(r)) {
        EXPECT_EQ(c.fd, -1) << name_of(r) << " gave a descriptor";
    }
    return c;
}

// Closes the child's pipe, if any, and returns its exit code.
int finish(const child &c) {
    if (c.fd >= 0) tavin_close(env(), c.fd);
    const int code = tavin_wait(env(), c.pid);
    if (auto thrown = take_exception(env())) ADD_FAILURE() << "waiting threw " << thrown->message;
    return code;
}

// This process's pipe descriptors as "<fd> pipe:[<inode>]". A launch can
// leave nothing else open; and the JVM's own threads open and close files of
// their own at any moment, so counting every descriptor would count theirs.
std::set<std::string> pipe_descriptors() {
    std::set<std::string> pipes;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (target.rfind("pipe:", 0) == 0) pipes.insert(entry.path().filename().string() + " " + target);
    }
    return pipes;
}

std::vector<std::string> pipes_opened_since(const std::set<std::string> &before) {
    std::vector<std::string> opened;
    for (const std::string &pipe : pipe_descriptors()) {
        if (before.count(pipe) == 0) opened.push_back(pipe);
    }
    return opened;
}

std::string launch_failure(const std::string &path, int errnum) {
    return "Failed to launch '" + path + "' (errno " + std::to_string(errnum) + ")\n";
}

// Polls for the child's exit; nullopt if it is still running after the wait.
std::optional<int> exit_within(pid_t pid, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// A script line that lists the shell's descriptors as "<fd> <target>".
const std::string list_descriptors = "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done";

// The descriptors of such a listing whose target is the same as descriptor 0's.
std::vector<std::string> sharing_standard_input(const std::string &listing) {
    std::map<std::string, std::string> target;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto blank = line.find(' ');
        if (blank != std::string::npos && blank + 1 < line.size())
            target[line.substr(0, blank)] = line.substr(blank + 1);
    }
    std::vector<std::string> sharing;
    for (const auto &[fd, where] : target) {
        if (fd != "0" && target.count("0") != 0 && where == target["0"]) sharing.push_back(fd + " " + where);
    }
    return sharing;
}

} // namespace

// ---- What the child receives ------------------------------------------------

TEST(Launch, ChildReceivesExactlyTheArgumentBytesAndTheHostEnvironment) {
    for (route r : all_routes) {
        scratch_dir dir;
        // A /bin/sh under a name that is more than ASCII, so that element 0 counts too.
        const text program = ascii(dir / "sh-") + e_acute + grinning + nul_char;
        ASSERT_EQ(symlink("/bin/sh", program.bytes.c_str()), 0) << strerror(errno);
        // The shell copies its argument list and initial environment, as execv
        // handed them to the kernel, and exits with a status of its own.
        const text script = ascii("cat /proc/$$/cmdline > " + (dir / "argv") + "; cat /proc/$$/environ > " +
                                  (dir / "env") + "; exit 7");
        const std::vector<text> args = {program,   ascii("-c"),       script,
                                        e_acute,   grinning,          ascii("a") + nul_char + ascii("b"),
                                        ascii(""), ascii("two words")};
        // Set just before the launch: the child gets the environment of that moment.
        setenv("TAVIN_LAUNCH_ROUTE", name_of(r), 1);
        const std::vector<std::string> environment = host_environment();

        const int code = finish(launch(r, args));

        EXPECT_EQ(code, 7) << name_of(r);
        std::vector<std::string> expected;
        for (const text &a : args)
            expected.push_back(a.bytes);
        const std::string argv = read_file(dir / "argv");
        EXPECT_EQ(argv, nul_joined(expected))
            << name_of(r) << "\n got:  " << hex(argv) << "\n want: " << hex(nul_joined(expected));
        EXPECT_EQ(read_file(dir / "env"), nul_joined(environment)) << name_of(r);
    }
}

TEST(Launch, ProgramThatCannotStartStillGivesAChildThatReportsAndExitsWithOne) {
    scratch_dir dir;
    ASSERT_EQ(symlink("/bin/true", (dir / "here").c_str()), 0);
    write_file(dir / "plain", "#!/bin/sh\nexit 0\n", 0644);
    write_file(dir / "garbage", std::string("\x7f\x01garbage", 9), 0755);
    // A bare name is a path in the current directory, never looked up in PATH.
    setenv("PATH", "/usr/bin:/bin", 1);
    const std::string previous_dir = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);

    struct row {
        std::string path;
        int errnum; // 0: the program runs
    };
    const row rows[] = {
        {"/nonexistent/tavin-missing", ENOENT},
        {"true", ENOENT}, // in PATH only
        {"here", 0},      // in the current directory
        {"./plain", EACCES},
        {"./garbage", ENOEXEC},
        {dir.path, EACCES},
        // Longer than any path execv takes: the message still comes whole.
        {"/" + std::string(PATH_MAX + 900, 'x'), ENAMETOOLONG},
    };
    for (route r : all_routes) {
        for (const row &w : rows) {
            int code = -1;
            const std::string err = capture_stderr([&] { code = finish(launch(r, {ascii(w.path)})); });
            EXPECT_EQ(err, w.errnum == 0 ? "" : launch_failure(w.path, w.errnum)) << name_of(r) << " " << w.path;
            EXPECT_EQ(code, w.errnum == 0 ? 0 : 1) << name_of(r) << " " << w.path;
        }
    }
    EXPECT_EQ(chdir(previous_dir.c_str()), 0);
    EXPECT_EQ(child_processes(), 0);
}

TEST(Launch, NullCommandThrowsNullPointerExceptionAndStartsNothing) {
    JNIEnv *e = env();
    for (bool pipe : {false, true}) {
        const std::set<std::string> descriptors = pipe_descriptors();
        const jobject shell = call_entry(e, pipe, nullptr);
        const auto thrown = take_exception(e);
        const char *which = pipe ? "popen" : "exec";
        EXPECT_EQ(shell, nullptr) << which;
        ASSERT_TRUE(thrown.has_value()) << which;
        EXPECT_EQ(thrown->clazz, "java.lang.NullPointerException") << which;
        EXPECT_EQ(pipes_opened_since(descriptors), std::vector<std::string>{}) << which;
        EXPECT_EQ(child_processes(), 0) << which;
    }
}

TEST(Launch, LongCommandKeepsOneElementReferenceAliveAndReachesTheChild) {
    scratch_dir dir;
    std::vector<text> args = {ascii("/bin/sh"), ascii("-c"), ascii("cat /proc/$$/cmdline > " + (dir / "argv")),
                              ascii("sh")};
    for (int i = 0; i < 300; ++i)
        args.push_back(ascii("arg" + std::to_string(i)) + e_acute);
    for (route r : {route::exec_jni, route::popen_jni}) {
        // launch() fails the test when more than one element reference was alive at once.
        EXPECT_EQ(finish(launch(r, args)), 0) << name_of(r);
        std::vector<std::string> expected;
        for (const text &a : args)
            expected.push_back(a.bytes);
        EXPECT_EQ(read_file(dir / "argv"), nul_joined(expected)) << name_of(r);
    }
}

// ---- The pipe ---------------------------------------------------------------

// Starts a child whose standard input is a pipe (LAUNCH_DIR names a directory
// of the test's): it lists its descriptors, then copies its input, both into
// LAUNCH_DIR/child. Tells what the host held before and after.
TAVIN_SCENARIO(popen_descriptors) {
    const std::string dir = getenv("LAUNCH_DIR");
    const auto state = [](int fd) { return fcntl(fd, F_GETFD) == -1 ? "closed" : "open"; };
    // Started with descriptor 0 closed, the JVM opened its module image on it.
    // Lent elsewhere for the launch, descriptor 0 is free as with a host whose
    // standard input is closed.
    int jvm_fd = -1;
    int jvm_fd_flags = 0;
    if (getenv("LAUNCH_STDIN_CLOSED") != nullptr && fcntl(0, F_GETFD) != -1) {
        jvm_fd_flags = fcntl(0, F_GETFD);
        jvm_fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
        close(0);
    }
    printf("stdin before: %s\n", state(0));
    const std::vector<text> args = {ascii("/bin/sh"), ascii("-c"),
                                    ascii("{ " + list_descriptors + "; echo ---; cat; } > " + dir + "/child")};
    std::vector<char *> argv;
    for (const text &a : args)
        argv.push_back(const_cast<char *>(a.bytes.c_str()));
    argv.push_back(nullptr);
    jlong pid = -1;
    jlong fd = -1;
    if (tavin_popen(env, argv.data(), &pid, &fd) != 0) {
        printf("launch failed\n");
        return;
    }
    printf("write end is stdin: %s\n", fd == 0 ? "yes" : "no");
    printf("stdin after: %s\n", state(0));
    if (jvm_fd >= 0) {
        dup2(jvm_fd, 0);
        fcntl(0, F_SETFD, jvm_fd_flags);
        close(jvm_fd);
    }
    const char line[] = "through the pipe\n";
    tavin_write(env, fd, line, static_cast<int>(sizeof line - 1));
    tavin_close(env, fd);
    printf("status: %d\n", tavin_wait(env, pid));
}

TEST(Launch, PopenChildHasTheReadEndAsStandardInputAndNoOtherPipeEnd) {
    struct row {
        const char *name;
        bool close_stdin;
        const char *stdin_state; // of the host, before and after the launch
    };
    const row rows[] = {
        {"host stdin open", false, "open"},
        // pipe2 then hands out descriptor 0 itself as the read end.
        {"host stdin closed", true, "closed"},
    };
    for (const row &w : rows) {
        scratch_dir dir;
        scenario_options options;
        options.close_stdin = w.close_stdin;
        options.env = {"LAUNCH_DIR=" + dir.path};
        if (w.close_stdin) options.env.push_back("LAUNCH_STDIN_CLOSED=1");
        const child_result result = run_scenario("popen_descriptors", options);
        EXPECT_TRUE(exited_with(result.status, 0)) << w.name << ": " << result.err;
        EXPECT_EQ(result.out, std::string("stdin before: ") + w.stdin_state +
                                  "\nwrite end is stdin: no\nstdin after: " + w.stdin_state + "\nstatus: 0\n")
            << w.name;

        const std::string report = read_file(dir / "child");
        const auto split = report.find("---\n");
        ASSERT_NE(split, std::string::npos) << w.name << ": " << report;
        const std::string listing = report.substr(0, split);
        EXPECT_TRUE(std::regex_search(listing, std::regex("(^|\n)0 pipe:\\[[0-9]+\\]\n"))) << w.name << ":\n"
                                                                                           << listing;
        EXPECT_EQ(sharing_standard_input(listing), std::vector<std::string>{}) << w.name << ":\n" << listing;
        EXPECT_EQ(report.substr(split + 4), "through the pipe\n") << w.name;
    }
}

TEST(Launch, ClosingOnePipeEndsThatChildsInputWhileALaterChildRuns) {
    struct row {
        const char *name;
        route later_via;
        std::vector<text> later_args;
    };
    const row rows[] = {
        {"later popen child", route::popen_direct, {ascii("/bin/cat")}},
        {"later exec child", route::exec_direct, {ascii("/bin/sleep"), ascii("60")}},
    };
    for (const row &w : rows) {
        scratch_dir dir;
        const std::set<std::string> descriptors = pipe_descriptors();
        const child first = launch(route::popen_direct, {ascii("/bin/sh"), ascii("-c"), ascii("cat > " + (dir / "a"))});
        const child later = launch(w.later_via, w.later_args);
        ASSERT_GT(first.pid, 0);
        ASSERT_GT(later.pid, 0);

        // The later program holds no descriptor of the first pipe. vfork lets
        // the parent go on once the child's exec has replaced its memory, a
        // moment before the exec closes the close-on-exec descriptors; so
        // this waits for that moment, which never comes for an inherited one.
        struct stat pipe_stat {};
        ASSERT_EQ(fstat(static_cast<int>(first.fd), &pipe_stat), 0);
        const std::string first_pipe = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
        const std::string later_fds = "/proc/" + std::to_string(later.pid) + "/fd";
        const auto holders = [&] {
            std::vector<std::string> found;
            for (const auto &entry : std::filesystem::directory_iterator(later_fds)) {
                std::error_code gone;
                if (std::filesystem::read_symlink(entry.path(), gone).string() == first_pipe)
                    found.push_back(entry.path());
            }
            return found;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holders().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(holders(), std::vector<std::string>{}) << w.name << ": holds " << first_pipe;

        const char line[] = "to the first\n";
        tavin_write(env(), first.fd, line, static_cast<int>(sizeof line - 1));
        tavin_close(env(), first.fd);
        EXPECT_EQ(exit_within(static_cast<pid_t>(first.pid), std::chrono::seconds(30)), std::optional<int>(0))
            << w.name << ": the first child never saw end of file";
        EXPECT_EQ(waitpid(static_cast<pid_t>(later.pid), nullptr, WNOHANG), 0) << w.name << ": later child ended";
        EXPECT_EQ(read_file(dir / "a"), line) << w.name;

        if (piped(w.later_via)) {
            EXPECT_EQ(finish(later), 0) << w.name;
        } else {
            kill(static_cast<pid_t>(later.pid), SIGTERM);
            EXPECT_EQ(finish(later), 1) << w.name << ": a signalled child counts as 1";
        }
        EXPECT_EQ(pipes_opened_since(descriptors), std::vector<std::string>{}) << w.name;
        EXPECT_EQ(child_processes(), 0) << w.name;
    }
}

// ---- The host process around a launch ---------------------------------------

TAVIN_SCENARIO(failed_launch_keeps_stdio_buffer) {
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    printf("marker");
    char path[] = "/nonexistent/tavin-missing";
    char *argv[] = {path, nullptr};
    jlong pid = -1;
    jlong fd = -1;
    tavin_exec(env, argv, &pid);
    const int exec_code = tavin_wait(env, pid);
    tavin_popen(env, argv, &pid, &fd);
    tavin_close(env, fd);
    const int popen_code = tavin_wait(env, pid);
    printf(" after: %d %d\n", exec_code, popen_code);
}

TEST(Launch, FailedLaunchLeavesTheHostsUnflushedOutputToTheHost) {
    const child_result result = run_scenario("failed_launch_keeps_stdio_buffer");
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "marker after: 1 1\n");
    const std::string message = launch_failure("/nonexistent/tavin-missing", ENOENT);
    EXPECT_EQ(result.err, message + message);
}

namespace {

void on_usr1(int) {}

// Sig* lines of a /proc status file, each as name -> mask.
std::map<std::string, unsigned long long> signal_masks(const std::string &status) {
    std::map<std::string, unsigned long long> masks;
    const std::regex line("(Sig(Blk|Ign|Cgt)):\\s*([0-9a-f]+)");
    for (auto m = std::sregex_iterator(status.begin(), status.end(), line); m != std::sregex_iterator(); ++m)
        masks[(*m)[1]] = std::stoull((*m)[3], nullptr, 16);
    return masks;
}

std::string signal_list(unsigned long long mask) {
    std::string list;
    for (int sig = 1; sig <= 64; ++sig) {
        if ((mask >> (sig - 1)) & 1ULL) list += (list.empty() ? "" : ",") + std::to_string(sig);
    }
    return list;
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

} // namespace

// With a caught, two ignored and two blocked signals of its own (and the
// JVM's handlers), launches a shell that shows the signal state its program
// gets, once per primitive; the preloaded probe tells the state at execv.
TAVIN_SCENARIO(launch_signal_state) {
    struct sigaction caught {};
    caught.sa_handler = on_usr1;
    sigaction(SIGUSR1, &caught, nullptr);
    signal(SIGWINCH, SIG_IGN);
    signal(SIGINT, SIG_IGN); // which the JVM catches otherwise
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigaddset(&blocked, SIGPROF);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    printf("[parent]\n%s", read_file("/proc/thread-self/status").c_str());
    // grep itself, not a shell, which would clear its mask.
    char grep[] = "/bin/grep";
    char extended[] = "-E";
    char pattern[] = "^Sig(Blk|Ign|Cgt):";
    char status[] = "/proc/self/status";
    char *argv[] = {grep, extended, pattern, status, nullptr};
    for (bool pipe : {false, true}) {
        printf("[%s child]\n", pipe ? "popen" : "exec");
        fflush(stdout);
        jlong pid = -1;
        jlong fd = -1;
        const int rc = pipe ? tavin_popen(env, argv, &pid, &fd) : tavin_exec(env, argv, &pid);
        if (rc == 0 && pipe) tavin_close(env, fd);
        const int code = rc == 0 ? tavin_wait(env, pid) : -1;
        printf("[%s parent after]\nstatus %d\n%s", pipe ? "popen" : "exec", code,
               read_file("/proc/thread-self/status").c_str());
    }
}

TEST(Launch, ChildResetsCaughtSignalsKeepsIgnoredOnesAndStartsWithAnEmptyMask) {
    scratch_dir dir;
    scenario_options options;
    options.preload = TAVIN_EXEC_PROBE_LIB;
    options.env = {"TAVIN_EXEC_PROBE=" + (dir / "probe")};
    const child_result result = run_scenario("launch_signal_state", options);
    ASSERT_TRUE(exited_with(result.status, 0)) << result.err;

    // "[name]" headers, each followed by the status lines of that moment.
    std::map<std::string, std::map<std::string, unsigned long long>> sections;
    const std::regex header("\\[([a-z ]+)\\]\n");
    std::vector<std::smatch> found(std::sregex_iterator(result.out.begin(), result.out.end(), header),
                                   std::sregex_iterator());
    for (size_t i = 0; i < found.size(); ++i) {
        const size_t begin = static_cast<size_t>(found[i].position() + found[i].length());
        const size_t end = i + 1 < found.size() ? static_cast<size_t>(found[i + 1].position()) : result.out.size();
        sections[found[i][1]] = signal_masks(result.out.substr(begin, end - begin));
    }
    auto parent = sections["parent"];
    // The scenario's own signals are there, the JVM's SIGQUIT blocked, and
    // the JVM's handlers to be reset.
    EXPECT_EQ(parent["SigBlk"] & (bit(SIGALRM) | bit(SIGPROF) | bit(SIGQUIT)),
              bit(SIGALRM) | bit(SIGPROF) | bit(SIGQUIT))
        << result.out;
    EXPECT_EQ(parent["SigIgn"] & (bit(SIGWINCH) | bit(SIGINT)), bit(SIGWINCH) | bit(SIGINT)) << result.out;
    EXPECT_EQ(parent["SigCgt"] & (bit(SIGUSR1) | bit(SIGSEGV)), bit(SIGUSR1) | bit(SIGSEGV)) << result.out;

    for (const char *which : {"exec", "popen"}) {
        auto program = sections[std::string(which) + " child"];
        auto after = sections[std::string(which) + " parent after"];
        EXPECT_EQ(signal_list(program["SigBlk"]), "") << which << " child's mask";
        EXPECT_EQ(signal_list(program["SigIgn"]), signal_list(parent["SigIgn"])) << which << " child's ignored";
        EXPECT_EQ(signal_list(after["SigBlk"]), signal_list(parent["SigBlk"])) << which << ": parent's mask after";
        EXPECT_NE(result.out.find(std::string("[") + which + " parent after]\nstatus 0\n"), std::string::npos)
            << result.out;
    }
    // Right at execv: no handler of the parent's left, the same ignored
    // signals, none blocked. The probe cannot see the signals that the C
    // library keeps for itself (32 up to SIGRTMIN): its sigaction refuses them.
    unsigned long long reserved = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig)
        reserved |= bit(sig);
    const std::string at_execv = "caught= ignored=" + signal_list(parent["SigIgn"] & ~reserved) + " blocked=\n";
    EXPECT_EQ(read_file(dir / "probe"), at_execv + at_execv);
}

// ---- Nothing else of the JVM ------------------------------------------------

namespace {

// The descriptors of process pid and what each refers to.
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> fds;
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (!gone) fds[std::stoi(entry.path().filename().string())] = target;
    }
    return fds;
}

// A child's descriptors, each named by what it is to the host: "host <n>"
// for the host's lowest descriptor with the same target, "the pipe" for the
// pipe whose write end the host holds. vfork returns once the program's
// memory is in place, a moment before the kernel closes the close-on-exec
// descriptors, so this waits for the listing to come down to 0, 1 and 2.
std::string child_descriptors(pid_t child, const std::string &pipe) {
    const auto host = descriptors_of(getpid());
    const auto name = [&](const std::string &target) {
        if (target == pipe) return std::string("the pipe");
        for (const auto &[fd, host_target] : host)
            if (host_target == target) return "host " + std::to_string(fd);
        return target;
    };
    std::map<int, std::string> fds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        fds = descriptors_of(child);
        if (fds.size() <= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    std::string listing;
    for (const auto &[fd, target] : fds)
        listing += (listing.empty() ? "" : ", ") + std::to_string(fd) + "=" + name(target);
    return listing;
}

std::string pipe_name(int fd) {
    struct stat pipe_stat {};
    fstat(fd, &pipe_stat);
    return "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
}

std::vector<char *> argv_of(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

// Holds what other code of a host holds without close-on-exec (a file, both
// ends of a pipe, a descriptor numbered high, and enough copies of the file
// that /proc/self/fd takes several reads to list), then tells which
// descriptors a program started by each primitive has, and whether the host
// still holds its own.
TAVIN_SCENARIO(launch_descriptors) {
    const std::string held_path = std::string(getenv("LAUNCH_DIR")) + "/held";
    const int file = open(held_path.c_str(), O_RDWR | O_CREAT, 0600);
    int held_pipe[2] = {-1, -1};
    if (pipe(held_pipe) != 0) printf("no pipe\n");
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> held = {file, held_pipe[0], held_pipe[1],
                             dup2(file, static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, 1000)))};
    for (int i = 0; i < 200; ++i)
        held.push_back(dup(file));

    std::vector<std::string> sleep_words = {"/bin/sleep", "30"};
    std::vector<std::string> cat_words = {"/bin/cat"};
    for (bool piped : {false, true}) {
        jlong pid = -1;
        jlong fd = -1;
        const int rc = piped ? tavin_popen(env, argv_of(cat_words).data(), &pid, &fd)
                             : tavin_exec(env, argv_of(sleep_words).data(), &pid);
        if (rc != 0) {
            printf("%s: launch failed\n", piped ? "popen" : "exec");
            continue;
        }
        printf("%s: %s\n", piped ? "popen" : "exec",
               child_descriptors(static_cast<pid_t>(pid), piped ? pipe_name(static_cast<int>(fd)) : "").c_str());
        if (piped) {
            tavin_close(env, fd);
        } else {
            kill(static_cast<pid_t>(pid), SIGTERM);
        }
        tavin_wait(env, pid);
    }
    int still_open = 0;
    for (int fd : held)
        still_open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    printf("host holds %d of %zu\n", still_open, held.size());
}

TEST(Launch, ProgramReceivesOnlyTheStandardDescriptorsWhicheverWayTheyAreClosed) {
    const std::string refused = "tavin_close_fault: close_range refused\n";
    const std::string hidden = "tavin_close_fault: /proc/self/fd hidden\n";
    const std::string no_cloexec = "tavin_close_fault: CLOSE_RANGE_CLOEXEC refused\n";
    struct row {
        const char *name;
        std::vector<std::string> env; // for the interposer; none: it is not loaded
        std::string per_launch;       // what the interposer tells for each launch
    };
    const row rows[] = {
        {"close_range", {}, ""},
        {"close_range without CLOSE_RANGE_CLOEXEC", {"TAVIN_CLOSE_RANGE_NO_CLOEXEC=1"}, no_cloexec},
        {"close_range ENOSYS: /proc/self/fd", {"TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(ENOSYS)}, refused},
        {"close_range EPERM: /proc/self/fd", {"TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(EPERM)}, refused},
        {"neither: up to the limit",
         {"TAVIN_FAIL_CLOSE_RANGE=" + std::to_string(ENOSYS), "TAVIN_HIDE_PROC_FD=1"},
         refused + hidden},
    };
    for (const row &w : rows) {
        scratch_dir dir;
        scenario_options options;
        options.env = w.env;
        options.env.push_back("LAUNCH_DIR=" + dir.path);
        if (!w.env.empty()) options.preload = TAVIN_CLOSE_FAULT_LIB;
        const child_result result = run_scenario("launch_descriptors", options);
        EXPECT_TRUE(exited_with(result.status, 0)) << w.name << ": " << result.err;
        EXPECT_EQ(result.out, "exec: 0=host 0, 1=host 1, 2=host 2\n"
                              "popen: 0=the pipe, 1=host 1, 2=host 2\n"
                              "host holds 204 of 204\n")
            << w.name;
        EXPECT_EQ(result.err, w.per_launch + w.per_launch) << w.name;
    }
}

namespace {

void on_sigpipe(int) {}

} // namespace

// Under the JDK's signal-chaining library, installs a native SIGPIPE handler
// (which the library keeps behind the JVM's own) and launches a few times.
TAVIN_SCENARIO(chained_handler_across_launches) {
    struct sigaction mine {};
    mine.sa_handler = on_sigpipe;
    sigaction(SIGPIPE, &mine, nullptr);
    const auto reported = [] {
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        return now.sa_handler == on_sigpipe ? "mine" : now.sa_handler == SIG_DFL ? "default" : "another";
    };
    printf("before: %s\n", reported());
    std::vector<std::string> words = {"/bin/true"};
    std::string codes;
    for (int i = 0; i < 3; ++i) {
        jlong pid = -1;
        jlong fd = -1;
        tavin_exec(env, argv_of(words).data(), &pid);
        codes += std::to_string(tavin_wait(env, pid)) + " ";
        tavin_popen(env, argv_of(words).data(), &pid, &fd);
        tavin_close(env, fd);
        codes += std::to_string(tavin_wait(env, pid)) + " ";
    }
    printf("after: %s; exit codes %s\n", reported(), codes.c_str());
}

TEST(Launch, ChainedNativeHandlerSurvivesLaunchesUnderSignalChaining) {
    scenario_options options;
    options.preload = TAVIN_JSIG_LIB;
    const child_result result = run_scenario("chained_handler_across_launches", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.out, "before: mine\nafter: mine; exit codes 0 0 0 0 0 0 \n") << result.err;
}

// Native code of the host has closed the standard input stream; feeds cat
// through popen. Descriptor 0 is then free, or another file took it.
TAVIN_SCENARIO(popen_after_stdin_stream_closed) {
    fclose(stdin);
    if (scenario_case() == "reopened") printf("descriptor 0: %d\n", open("/dev/null", O_RDONLY));
    fflush(stdout);
    std::vector<std::string> words = {"/bin/cat"};
    jlong pid = -1;
    jlong fd = -1;
    if (tavin_popen(env, argv_of(words).data(), &pid, &fd) != 0) {
        printf("launch failed\n");
        return;
    }
    const char line[] = "fed through the pipe\n";
    tavin_write(env, fd, line, static_cast<int>(sizeof line - 1));
    tavin_close(env, fd);
    const int code = tavin_wait(env, pid);
    const auto thrown = take_exception(env);
    printf("exit code %d, %s\n", code, thrown ? thrown->message.c_str() : "nothing thrown");
}

TEST(Launch, PopenFeedsTheProgramAfterTheHostClosedItsStandardInputStream) {
    struct row {
        const char *what;
        std::string before; // what the scenario tells before the launch
    };
    const row rows[] = {{"closed", ""}, {"reopened", "descriptor 0: 0\n"}};
    for (const row &w : rows) {
        scenario_options options = for_case(w.what);
        options.stdin_path = "/dev/null";
        const child_result result = run_scenario("popen_after_stdin_stream_closed", options);
        EXPECT_TRUE(exited_with(result.status, 0)) << w.what << ": " << result.err;
        EXPECT_EQ(result.out, w.before + "fed through the pipe\nexit code 0, nothing thrown\n") << w.what;
        EXPECT_EQ(result.err, "") << w.what;
    }
}

// ---- Launches that cannot be made -------------------------------------------

namespace {

struct fault {
    const char *variable; // of the interposer
    int errnum;
    bool popen;
};
const fault faults[] = {
    {"TAVIN_FAIL_PIPE2", EMFILE, true}, {"TAVIN_FAIL_PIPE2", ENFILE, true},  {"TAVIN_FAIL_VFORK", EAGAIN, true},
    {"TAVIN_FAIL_VFORK", ENOMEM, true}, {"TAVIN_FAIL_VFORK", EAGAIN, false}, {"TAVIN_FAIL_VFORK", ENOMEM, false},
};

std::string fault_name(const fault &f, bool jni) {
    return std::string(jni ? (f.popen ? "ShellManager.popen" : "ShellManager.exec")
                           : (f.popen ? "tavin_popen" : "tavin_exec")) +
           " with " + f.variable + "=" + std::to_string(f.errnum);
}

const jlong sentinel_pid = -77;
const jlong sentinel_fd = -78;

} // namespace

// Runs every fault through the primitive and through the JNI entry, one line each.
TAVIN_SCENARIO(launch_faults) {
    const std::vector<text> args = {ascii("/bin/true"), ascii("-x"), e_acute};
    std::vector<char *> argv;
    for (const text &a : args)
        argv.push_back(const_cast<char *>(a.bytes.c_str()));
    argv.push_back(nullptr);

    for (const fault &f : faults) {
        for (bool jni : {false, true}) {
            env->PushLocalFrame(16);
            const jobjectArray array = java_array(env, std::vector<std::optional<text>>(args.begin(), args.end()));
            const std::set<std::string> before = pipe_descriptors();
            std::ostringstream line;
            line << fault_name(f, jni) << ": ";
            setenv(f.variable, std::to_string(f.errnum).c_str(), 1);
            if (!jni) {
                jlong pid = sentinel_pid;
                jlong fd = sentinel_fd;
                const int rc = f.popen ? tavin_popen(env, argv.data(), &pid, &fd) : tavin_exec(env, argv.data(), &pid);
                unsetenv(f.variable);
                line << "rc " << rc << ", pid " << pid << ", fd " << fd;
            } else {
                jobject shell = nullptr;
                std::string kept;
                jthrowable raised = nullptr;
                {
                    watch_jni watch(env, array);
                    shell = call_entry(env, f.popen, array);
                    kept = unbalanced(watch.kept, static_cast<int>(args.size()));
                    raised = watch.kept.first_thrown;
                }
                unsetenv(f.variable);
                line << (shell == nullptr ? "null" : "a NativeShell") << ", "
                     << (kept.empty() ? "all given back" : kept);
                // Set aside and raised again, the pending exception is the primitive's own object.
                const jthrowable pending = env->ExceptionOccurred();
                line << ", " << (pending != nullptr && env->IsSameObject(pending, raised) ? "its own" : "another")
                     << " exception";
            }
            const auto thrown = take_exception(env);
            line << ", " << (thrown ? thrown->clazz + ": " + thrown->message : "nothing thrown");
            const std::vector<std::string> opened = pipes_opened_since(before);
            line << ", " << (opened.empty() ? "no pipe left" : "left open: " + opened.front());
            errno = 0;
            const pid_t waited = waitpid(-1, nullptr, WNOHANG);
            line << ", " << (waited == -1 && errno == ECHILD ? "no child" : "a child: " + std::to_string(waited));
            printf("%s\n", line.str().c_str());
            env->PopLocalFrame(nullptr);
        }
    }
}

TEST(Launch, FailedPipeOrVforkThrowsItsErrorAndLeavesNothingBehind) {
    scenario_options options;
    options.preload = TAVIN_FAULT_LIB;
    const child_result result = run_scenario("launch_faults", options);
    EXPECT_TRUE(exited_with(result.status, 0)) << result.err;
    EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;

    std::istringstream lines(result.out);
    for (const fault &f : faults) {
        const std::string thrown = std::string("org.orlet.jni.NativeShellException: ") + strerror(f.errnum);
        const std::string left = "no pipe left, no child";
        const std::string expected[] = {
            fault_name(f, false) + ": rc 1, pid " + std::to_string(sentinel_pid) + ", fd " +
                std::to_string(sentinel_fd) + ", " + thrown + ", " + left,
            fault_name(f, true) + ": null, all given back, its own exception, " + thrown + ", " + left,
        };
        for (const std::string &want : expected) {
            std::string got;
            std::getline(lines, got);
            EXPECT_EQ(got, want);
        }
    }
}

// ---- Broken preconditions abort ---------------------------------------------

namespace {

struct abort_row {
    const char *name;
    bool popen;
    std::vector<std::optional<text>> elements;
    std::string borrowed; // what the entry borrowed before it stopped
    std::string message;
};
const abort_row abort_rows[] = {
    {"popen-empty", true, {}, "", "tavin_jni: 62: Assertion failed: nargs > 0"},
    {"exec-empty", false, {}, "", "tavin_jni: 141: Assertion failed: nargs > 0"},
    {"popen-null-element",
     true,
     {ascii("/bin/true"), std::nullopt, ascii("x")},
     "borrowed: /bin/true\n",
     "tavin_jni: 70: Assertion failed: jstr != NULL"},
    {"exec-null-element",
     false,
     {ascii("/bin/true"), std::nullopt, ascii("x")},
     "borrowed: /bin/true\n",
     "tavin_jni: 149: Assertion failed: jstr != NULL"},
};

} // namespace

TAVIN_SCENARIO(launch_abort) {
    const std::string name = getenv("LAUNCH_ABORT");
    for (const abort_row &row : abort_rows) {
        if (name != row.name) continue;
        const jclass manager = manager_class(env);
        Java_org_orlet_jni_ShellManager_init(env, manager);
        const jobjectArray array = java_array(env, row.elements);
        watch_jni watch(env, array, true);
        call_entry(env, row.popen, array);
    }
    printf("did not abort\n");
}

TEST(Launch, BrokenCommandArrayAbortsWithItsLocatedAssertion) {
    for (const abort_row &row : abort_rows) {
        scenario_options options;
        options.env = {std::string("LAUNCH_ABORT=") + row.name};
        const child_result result = run_scenario("launch_abort", options);
        EXPECT_TRUE(aborted(result.status)) << row.name << ": status " << result.status << "\n" << result.out;
        // The Java log method first, then the labelled line on standard error.
        EXPECT_EQ(result.out, row.borrowed + "[host fatal] " + row.message + "\n") << row.name;
        const std::regex line("FATAL [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:000 (.*)\n\n");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(result.err, m, line)) << row.name << ": " << result.err;
        if (m.size() == 2) {
            EXPECT_EQ(m[1], row.message) << row.name;
        }
    }
}
