// SPDX-License-Identifier: Apache-2.0
#include "launch_support.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

// Starts a child by any of four routes and gathers what a test needs to judge it: the bytes it
// got, the pipes left open and its exit code. Arguments begin as UTF-16 text; launch turns them
// into encoded bytes for the direct routes or a String array for the JNI ones, and returns a pid
// and perhaps a descriptor. Those go to finish, which closes the pipe before it waits. For leaks,
// pipe_descriptors is taken before a launch and compared afterwards by pipes_opened_since. The
// last functions choose the preloads and variables that steer a scenario onto clone3, vfork or
// fork.
extern char **environ;

namespace tavin_test {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode) {
    // The temporary stream is flushed and closed at the end of this statement. A script still open
    // for writing could not be executed (ETXTBSY).
    std::ofstream(path, std::ios::binary) << text;
    // Sets the mode exactly, whatever the umask took away at creation.
    chmod(path.c_str(), mode);
}

std::string hex(const std::string &bytes) {
    std::string out;
    char two[4];
    // Unsigned, because a negative char would be sign-extended and 0xF0 would print as FFFFFFF0,
    // too long for the buffer.
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

std::string nul_joined(const std::vector<std::string> &strings) {
    std::string out;
    // Appends the NUL as a character, so an empty string still adds one byte: {"a", "", "b"} gives
    // a, NUL, NUL, b, NUL.
    for (const auto &s : strings)
        out += s + '\0';
    return out;
}

// Copies the entries in environ's order, so a later setenv does not change the result.
std::vector<std::string> host_environment() {
    std::vector<std::string> entries;
    for (char **e = environ; *e != nullptr; ++e)
        entries.emplace_back(*e);
    return entries;
}

scratch_dir::scratch_dir() {
    // An array, not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char name[] = "/tmp/tavin-launch-XXXXXX";
    path = mkdtemp(name);
}
scratch_dir::~scratch_dir() { std::filesystem::remove_all(path); }

// Widens each char to one UTF-16 unit, which holds for 7-bit input only: where char is signed,
// byte 0xC3 would become unit 0xFFC3.
text ascii(const std::string &s) { return {std::u16string(s.begin(), s.end())}; }
text operator+(const text &a, const text &b) { return {a.java + b.java}; }
const text e_acute = {u"\u00E9"};
const text grinning = {u"\U0001F600"};
const text nichi = {u"\u65E5"};
// Built by count, since a string made from the literal u"\0" would end at the NUL and be empty.
const text nul_char = {std::u16string(1, u'\0')};

jstring java_string(JNIEnv *env, const std::u16string &s) {
    // The length counts UTF-16 units, so U+0000 passes as one unit and U+1F600 as two.
    return env->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
}

std::string jnu_bytes(JNIEnv *env, const text &s) {
    const jclass system = env->FindClass("java/lang/System");
    const jstring key = env->NewStringUTF("sun.jnu.encoding");
    const auto encoding = static_cast<jstring>(env->CallStaticObjectMethod(
        system, env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;"), key));
    if (env->ExceptionCheck()) ADD_FAILURE() << "System.getProperty threw";
    const jstring js = java_string(env, s.java);
    const jclass string_class = env->GetObjectClass(js);
    const auto array = static_cast<jbyteArray>(
        env->CallObjectMethod(js, env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B"), encoding));
    if (env->ExceptionCheck()) ADD_FAILURE() << "String.getBytes threw";
    std::string bytes(static_cast<size_t>(env->GetArrayLength(array)), '\0');
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte *>(bytes.data()));
    // The direct routes call this once per argument with no local frame around it, so six
    // references would pile up each time.
    for (jobject ref : {static_cast<jobject>(system), static_cast<jobject>(key), static_cast<jobject>(encoding),
                        static_cast<jobject>(js), static_cast<jobject>(string_class), static_cast<jobject>(array)})
        env->DeleteLocalRef(ref);
    return bytes;
}

jobjectArray java_array(JNIEnv *env, const std::vector<std::optional<text>> &args) {
    const jclass string_class = env->FindClass("java/lang/String");
    // Slots start as null, so skipping a missing element below is enough to leave it null.
    const jobjectArray array = env->NewObjectArray(static_cast<jsize>(args.size()), string_class, nullptr);
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i]) continue;
        const jstring s = java_string(env, args[i]->java);
        env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
        // Dropped at once, so a command of hundreds of arguments still needs only one string
        // reference at a time.
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(string_class);
    return array;
}

// The pointers lead into words, which must outlive the result and stay unchanged. The closing
// nullptr ends the list as execv expects.
std::vector<char *> argv_of(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

const route all_routes[4] = {route::exec_direct, route::popen_direct, route::exec_jni, route::popen_jni};
const route jni_routes[2] = {route::exec_jni, route::popen_jni};

const char *name_of(route r) {
    switch (r) {
    case route::exec_direct: return "tavin_exec";
    case route::popen_direct: return "tavin_popen";
    case route::exec_jni: return "ShellManager.exec";
    case route::popen_jni: return "ShellManager.popen";
    }
    return "?";
}
std::string test_name_of(route r) {
    std::string name;
    for (const char *c = name_of(r); *c != '\0'; ++c)
        name += *c == '.' ? '_' : *c;
    return name;
}
bool piped(route r) { return r == route::popen_direct || r == route::popen_jni; }
bool through_jni(route r) { return r == route::exec_jni || r == route::popen_jni; }

jclass manager_class(JNIEnv *env) { return env->FindClass("org/orlet/jni/ShellManager"); }

jobject call_entry(JNIEnv *env, bool pipe, jobjectArray array) {
    const jclass manager = manager_class(env);
    const jobject shell = pipe ? Java_org_orlet_jni_ShellManager_popen(env, manager, array)
                               : Java_org_orlet_jni_ShellManager_exec(env, manager, array);
    // DeleteLocalRef is allowed while an exception is pending, so this also works after the entry
    // threw. The returned shell is still the caller's to release.
    env->DeleteLocalRef(manager);
    return shell;
}

// Despite the name, this calls a method without parameters that returns a long.
jlong shell_field(JNIEnv *env, jobject shell, const char *method) {
    const jclass cls = env->GetObjectClass(shell);
    const jlong value = env->CallLongMethod(shell, env->GetMethodID(cls, method, "()J"));
    if (env->ExceptionCheck()) {
        // Prints the exception and clears it, so the JNI calls that follow run with none pending.
        env->ExceptionDescribe();
        ADD_FAILURE() << "NativeShell." << method << " threw";
    }
    env->DeleteLocalRef(cls);
    return value;
}

std::string unbalanced(const ref_ledger &ledger) {
    std::ostringstream out;
    for (const std::string &maker : ledger.live()) {
        // Other makers are passed over: the shell the entry returns is rightly still alive when
        // this runs.
        if (maker == "GetObjectArrayElement" || maker == "GetStringCritical" || maker == "CallObjectMethod")
            out << maker << " left alive; ";
    }
    if (ledger.peak("GetObjectArrayElement") > 1)
        out << ledger.peak("GetObjectArrayElement") << " element references alive at once; ";
    return out.str();
}

child launch(route r, const std::vector<text> &args) {
    JNIEnv *e = env();
    child c;
    if (!through_jni(r)) {
        std::vector<std::string> words;
        for (const text &a : args)
            words.push_back(jnu_bytes(e, a));
        std::vector<char *> argv = argv_of(words);
        const int rc = piped(r) ? tavin_popen(e, argv.data(), &c.pid, &c.fd) : tavin_exec(e, argv.data(), &c.pid);
        EXPECT_EQ(rc, 0) << name_of(r);
        if (auto thrown = take_exception(e)) ADD_FAILURE() << name_of(r) << " threw " << thrown->message;
        return c;
    }
    // The array, the shell and the class references made on this route all go with the frame, even
    // when an expectation fails.
    e->PushLocalFrame(16);
    const jobjectArray array = java_array(e, std::vector<std::optional<text>>(args.begin(), args.end()));
    jobject shell = nullptr;
    std::string kept;
    {
        // The ledger covers the entry call alone. It ends before the exception is taken and the
        // shell is read, so those calls are not booked; its verdict is copied out to kept first.
        ref_ledger ledger(e);
        shell = call_entry(ledger.env(), piped(r), array);
        kept = unbalanced(ledger);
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

int finish(const child &c) {
    // Must come before the wait: a child that reads to end of file, such as cat, would otherwise
    // never exit.
    if (c.fd >= 0) tavin_close(env(), c.fd);
    const int code = tavin_wait(env(), c.pid);
    if (auto thrown = take_exception(env())) ADD_FAILURE() << "waiting threw " << thrown->message;
    return code;
}

std::set<std::string> pipe_descriptors() {
    std::set<std::string> pipes;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        // A descriptor may vanish between the listing and this read. The error_code form then
        // gives an empty path instead of throwing, and the prefix test drops it.
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (target.rfind("pipe:", 0) == 0) pipes.insert(entry.path().filename().string() + " " + target);
    }
    return pipes;
}

std::vector<std::string> pipes_opened_since(const std::set<std::string> &before) {
    std::vector<std::string> opened;
    for (const std::string &pipe : pipe_descriptors()) {
        // The inode is part of the key, so a reused number counts as new: "5 pipe:[100]" before
        // and "5 pipe:[200]" now is reported.
        if (before.count(pipe) == 0) opened.push_back(pipe);
    }
    return opened;
}

std::string launch_failure(const std::string &path, int errnum) {
    return "Failed to launch '" + path + "' (errno " + std::to_string(errnum) + ")\n";
}

std::string feed_cat(JNIEnv *env, const std::string &line) {
    std::vector<std::string> words = {"/bin/cat"};
    jlong pid = -1;
    jlong fd = -1;
    // The temporary pointer list lives until the end of this full expression, so it lasts through
    // the call.
    if (tavin_popen(env, argv_of(words).data(), &pid, &fd) != 0) {
        const auto thrown = take_exception(env);
        return "launch failed, " + (thrown ? thrown->message : "nothing thrown");
    }
    tavin_write(env, fd, line.data(), static_cast<int>(line.size()));
    tavin_close(env, fd);
    const int code = tavin_wait(env, pid);
    // Nothing since the launch has looked for an exception, so this one check stands for the
    // write, the close and the wait.
    const auto thrown = take_exception(env);
    return "exit code " + std::to_string(code) + ", " + (thrown ? thrown->message : "nothing thrown");
}

std::optional<int> exit_within(pid_t pid, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Success reaps the child, so its pid must not be waited for again. Death by a signal
        // gives -1, and a waitpid error counts as still running until the deadline.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool launches_by_spawn() {
    const char *launch = getenv("TAVIN_TEST_LAUNCH");
    // Unset, or set to anything else, means no.
    return launch != nullptr && strcmp(launch, "spawn") == 0;
}

bool clone3_offered() {
    if (launches_by_spawn()) {
        return false; // macOS's units have no clone3 path
    }
#if defined(__x86_64__) && defined(SYS_clone3)
    errno = 0;
    // Asks without starting a child: a kernel that has the call rejects a size of 0 with EINVAL,
    // while one without it answers ENOSYS and a filter may answer EPERM.
    return syscall(SYS_clone3, nullptr, 0) == -1 && errno == EINVAL;
#else
    return false; // the library starts its children with vfork alone here
#endif
}

const char *name_of(child_path p) {
    return p == child_path::clone3 ? "clone3" : p == child_path::vfork ? "vfork" : "fork";
}

scenario_options on_path(child_path p) {
    scenario_options options;
    options.preload = TAVIN_KERNEL_FAULT_LIB;
    // Both vfork and fork need clone3 refused first; only the fork path goes on to the block
    // below.
    if (p != child_path::clone3) options.env.push_back("TAVIN_FAIL_CLONE3=" + std::to_string(ENOSYS));
    if (p == child_path::fork) {
        // Replaces the single library with a space-separated pair, as this path needs both
        // interposers.
        options.preload = std::string(TAVIN_FAULT_LIB) + " " + TAVIN_KERNEL_FAULT_LIB;
        options.env.push_back("TAVIN_VFORK_AS_FORK=1");
    }
    return options;
}

scenario_options on_path(child_path p, const scratch_dir &dir) {
    scenario_options options = on_path(p);
    options.env.push_back("LAUNCH_DIR=" + dir.path);
    return options;
}

std::string per_launch(child_path p) {
    // Empty where no refusal happens: on the clone3 path, and on each path when launches go by
    // spawn.
    return p != child_path::clone3 && !launches_by_spawn() ? "tavin_kernel_fault: clone3 refused\n" : "";
}

} // namespace tavin_test
