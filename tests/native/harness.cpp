// SPDX-License-Identifier: Apache-2.0
#include "harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

// Carries the tests in two kinds of process made from this one binary. The parent starts a JVM,
// runs init in it and then runs the tests; run_scenario starts the binary again with a scenario's
// name among its arguments, and main there ignores the asked signals, starts a fresh JVM and calls
// the registered function. Command-line words and environment entries carry the options down to
// the child; two temporary files and the wait status carry the outcome back. Separately,
// ref_ledger puts function tables of its own in front of a real JNI environment, so that each
// forwarded call can be recorded on its way.
extern char **environ;

namespace tavin_test {
namespace {

// Set once by main before the tests run, and valid only on that thread, as a JNIEnv is. In a
// scenario's process it stays null: the scenario gets its environment as an argument.
JNIEnv *main_env = nullptr;

// The table lives inside the function because register_scenario runs from static initialisers of
// other translation units, whose order is not fixed; this way the first call builds the map,
// whichever unit comes first.
std::map<std::string, scenario_fn> &scenarios() {
    static std::map<std::string, scenario_fn> table;
    return table;
}

// Together with host_from this carries the enum through the command line: host::silent becomes
// "--tavin-host=silent" in run_scenario, and main turns the word back into host::silent. A new
// host needs a line in both.
const char *host_name(host h) {
    switch (h) {
    case host::full: return "full";
    case host::silent: return "silent";
    case host::none: return "none";
    }
    return "full";
}

// An unknown word is not reported; it falls back to the full host.
host host_from(const std::string &name) {
    if (name == "silent") return host::silent;
    if (name == "none") return host::none;
    return host::full;
}

// Ends the process with code 70 when the JVM does not start, so callers never see a null
// environment.
JNIEnv *start_jvm(host h) {
    std::string class_path = "-Djava.class.path=" + host_class_path(h);
    // No hsperfdata file: when /tmp/hsperfdata_<user> cannot be used the JVM warns on standard
    // error, into the output that the tests compare exactly.
    std::vector<std::string> options = {class_path, "-Xcheck:jni", "-XX:-UsePerfData", "-Dtavin.host.echo=true"};
    // run_scenario hands over the extra JVM options in this one variable. It is split at white
    // space, so "-Xrs -Xmx4g " gives two options and the trailing space none; an option that
    // itself holds a space cannot pass.
    if (const char *extra = getenv("TAVIN_TEST_JVM_ARGS"); extra != nullptr && *extra != '\0') {
        std::istringstream words(extra);
        for (std::string word; words >> word;)
            options.push_back(word);
    }
    // The JVM options point into the strings of the vector above, so nothing may be added to it
    // from here on, and it has to outlive JNI_CreateJavaVM.
    std::vector<JavaVMOption> jvm_options(options.size());
    for (size_t i = 0; i < options.size(); ++i) {
        jvm_options[i].optionString = const_cast<char *>(options[i].c_str());
        jvm_options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(jvm_options.size());
    args.options = jvm_options.data();
    // An option the JVM does not know makes the start fail, rather than let a test run without the
    // setting it asked for.
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&env), &args) != JNI_OK) {
        fprintf(stderr, "harness: cannot start the JVM\n");
        exit(70);
    }
    return env;
}

// Reads the whole file byte for byte. One that cannot be opened gives an empty string, the same as
// an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new empty file of this process's own; the caller unlinks it.
std::string temp_path(const char *what) {
    std::string path = std::string("/tmp/tavin-test-") + what + "-XXXXXX";
    // mkstemp writes the chosen name over the six X's in place, hence the writable data(), and
    // creates the file, which reserves the name. Its descriptor is not needed: users open the file
    // again by path.
    const int fd = mkstemp(path.data());
    close(fd);
    return path;
}

} // namespace

JNIEnv *env() { return main_env; }

std::string host_class_path(host h) {
    const std::string dir = TAVIN_HOSTS_DIR;
    // The chosen host's directory comes before the common one because the JVM takes a class from
    // the first entry that has it.
    switch (h) {
    case host::full: return dir + "/full:" + dir + "/common";
    case host::silent: return dir + "/silent:" + dir + "/common";
    case host::none: return dir + "/common";
    }
    return dir + "/common";
}

// A second scenario of the same name replaces the first without a word. The result only gives the
// TAVIN_SCENARIO macro a value to initialise a static with, which is what makes the call happen
// before main.
int register_scenario(const char *name, scenario_fn fn) {
    scenarios()[name] = fn;
    return 0;
}

std::vector<std::string> host_log(JNIEnv *env) {
    std::vector<std::string> calls;
    jclass manager = env->FindClass("org/orlet/jni/ShellManager");
    if (manager == nullptr) {
        // A failed FindClass leaves an exception pending, which would disturb the caller's next
        // JNI call. Without the class there is nothing to drain, so the list is empty.
        env->ExceptionClear();
        return calls;
    }
    jmethodID take = env->GetStaticMethodID(manager, "take", "()[Ljava/lang/String;");
    auto array = static_cast<jobjectArray>(env->CallStaticObjectMethod(manager, take));
    if (env->ExceptionCheck()) {
        // ExceptionDescribe prints the exception and, as a side effect, clears it, so none is
        // pending for the caller.
        env->ExceptionDescribe();
        return calls;
    }
    const jint n = env->GetArrayLength(array);
    for (jint i = 0; i < n; ++i) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        const char *chars = env->GetStringUTFChars(s, nullptr);
        // The characters are only lent until the release below, so they are copied first. Deleting
        // the element's reference in each round keeps a long log from filling the local reference
        // table.
        calls.emplace_back(chars);
        env->ReleaseStringUTFChars(s, chars);
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(array);
    env->DeleteLocalRef(manager);
    return calls;
}

std::optional<exception_info> take_exception(JNIEnv *env) {
    jthrowable pending = env->ExceptionOccurred();
    if (pending == nullptr) return std::nullopt;
    // The exception has to be cleared before the lookups below, since most JNI functions must not
    // be called while one is pending. The local reference taken above keeps the object reachable
    // meanwhile.
    env->ExceptionClear();
    exception_info info;
    jclass cls = env->GetObjectClass(pending);
    jclass class_class = env->FindClass("java/lang/Class");
    jmethodID get_name = env->GetMethodID(class_class, "getName", "()Ljava/lang/String;");
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID get_message = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
    // Copies a Java string and deletes the reference it was given. A null, such as the message of
    // an exception made without one, becomes "<null>" and so stays distinct from an empty message.
    const auto text = [env](jobject s) {
        if (s == nullptr) return std::string("<null>");
        const char *chars = env->GetStringUTFChars(static_cast<jstring>(s), nullptr);
        std::string copy(chars);
        env->ReleaseStringUTFChars(static_cast<jstring>(s), chars);
        env->DeleteLocalRef(s);
        return copy;
    };
    jobject name = env->CallObjectMethod(cls, get_name);
    // getName and getMessage are Java calls that may throw themselves; in that case the text
    // becomes "<null>". The check also satisfies -Xcheck:jni, which warns when a call into Java is
    // followed by another JNI call without one.
    if (env->ExceptionCheck()) env->ExceptionClear();
    info.clazz = text(name);
    jobject message = env->CallObjectMethod(pending, get_message);
    if (env->ExceptionCheck()) env->ExceptionClear();
    info.message = text(message);
    env->DeleteLocalRef(throwable);
    env->DeleteLocalRef(class_class);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(pending);
    return info;
}

std::string capture_stderr(const std::function<void()> &fn) { return capture_output(2, fn); }

std::string capture_output(int fd, const std::function<void()> &fn) {
    FILE *const stream = fd == 1 ? stdout : stderr;
    const std::string path = temp_path(fd == 1 ? "out" : "err");
    // Text already buffered belongs to the old target; without this flush it would end up in the
    // captured file.
    fflush(stream);
    const int saved = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The copy made by dup2 does not inherit O_CLOEXEC, so programs that fn starts write into the
    // file too, while the descriptor that open returned is closed to them.
    dup2(file, fd);
    close(file);
    fn();
    // Flushed before the descriptor is put back, or what fn left in the buffer would go to the
    // original target and be missing from the result.
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string text = read_file(path);
    unlink(path.c_str());
    return text;
}

// Builds the child's descriptors, arguments and environment, spawns this same binary, waits, then
// reads back its two output files. The file actions are carried out in the child in the order they
// are added here.
child_result run_scenario(const char *name, const scenario_options &options) {
    const std::string out_path = temp_path("out");
    const std::string err_path = temp_path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // close_stdin wins over stdin_path; with neither, the child shares this process's descriptor
    // 0.
    if (options.close_stdin) {
        posix_spawn_file_actions_addclose(&actions, 0);
    } else if (!options.stdin_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    }
    // With 3 to 63 occupied, a descriptor the child opens later gets number 64 or higher, unless
    // descriptor 0 was closed and is free to be reused.
    if (options.low_descriptors_taken) {
        for (int fd = 3; fd < 64; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> words = {"/proc/self/exe", std::string("--tavin-scenario=") + name,
                                      std::string("--tavin-host=") + host_name(options.classes)};
    for (int sig : options.ignored_signals)
        words.push_back("--tavin-ignore=" + std::to_string(sig));
    // The pointers refer to the strings in words, so all arguments must have been added before
    // this loop: a later push_back could move the strings and leave argv dangling. The environment
    // below is built in the same two steps for the same reason.
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    // An entry of the options takes the place of the inherited one of its name.
    const auto set_by_options = [&](const char *entry) {
        for (const auto &e : options.env) {
            // The compared length includes the '='. For "TAVIN_CASE=INT" it is 11, so an inherited
            // "TAVIN_CASE=QUIT" is replaced, while "TAVIN_CASE_X=1" differs at the eleventh
            // character and stays.
            const size_t name_end = e.find('=') + 1;
            if (strncmp(entry, e.c_str(), name_end) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env_words;
    for (char **e = environ; *e != nullptr; ++e) {
        // These two are not passed on from the test process: a preload or JVM options set there
        // would otherwise change each scenario. The child gets them only when the options ask for
        // them.
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "TAVIN_TEST_JVM_ARGS=", 20) != 0 &&
            !set_by_options(*e)) {
            env_words.emplace_back(*e);
        }
    }
    for (const auto &e : options.env)
        env_words.push_back(e);
    if (!options.preload.empty()) env_words.push_back("LD_PRELOAD=" + options.preload);
    std::string jvm_args;
    for (const auto &a : options.jvm_args)
        jvm_args += a + " ";
    // Joined with spaces, to be split again by start_jvm in the child: {"-Xrs", "-Xmx4g"} travels
    // as "-Xrs -Xmx4g ".
    if (!jvm_args.empty()) env_words.push_back("TAVIN_TEST_JVM_ARGS=" + jvm_args);
    std::vector<char *> envp;
    for (auto &e : env_words)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    child_result result;
    // posix_spawn returns the error number instead of setting errno, so rc is what strerror gets.
    // The result returned on failure still has status 0, which reads like a normal exit; the
    // recorded test failure is what tells the difference.
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start scenario " << name << ": " << strerror(rc);
        return result;
    }
    // A signal handled in this process can interrupt the wait; only then is it repeated.
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    // The files are read only once the child has ended, when its own output is complete.
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    // Both streams are joined for the search, so it does not matter which one the JVM's checker
    // writes to.
    if ((result.out + result.err).find("WARNING in native method") != std::string::npos) {
        ADD_FAILURE() << "scenario " << name << " had a JNI warning:\n" << result.out << result.err;
    }
    return result;
}

bool aborted(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
// An exit status keeps only the low eight bits, so a code above 255 can never match. A process
// killed by a signal matches no code at all.
bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

int open_descriptors() {
    // The JVM's own threads open and close files under /proc, /sys and the
    // JDK at any moment (cgroup limits, the module image); those say nothing
    // about the library, which only ever makes pipes.
    static const char *const jvm_own[] = {"/proc/", "/sys/", "/usr/lib/jvm/"};
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    // The listing of /proc/self/fd includes the descriptor used to read it. It is left out below,
    // so that counting does not change the count.
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
        char target[512];
        // readlinkat does not end the text with a null byte; one byte of the buffer is held back
        // for the one added below.
        const ssize_t n = readlinkat(own, entry->d_name, target, sizeof target - 1);
        if (n < 0) continue; // closed meanwhile
        target[n] = '\0';
        bool skip = false;
        for (const char *prefix : jvm_own)
            skip = skip || strncmp(target, prefix, strlen(prefix)) == 0;
        if (!skip) ++count;
    }
    closedir(dir);
    return count;
}

int child_processes() {
    // Children of this process, running or zombie, from /proc's parent links.
    int count = 0;
    const std::string self = std::to_string(getpid());
    DIR *dir = opendir("/proc");
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // A process may end between the directory entry and this open. The line is then empty,
        // holds no parenthesis and is passed over.
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one. From "1234 (a) b) S 99 1234" the rest after ") "
        // is "S 99 1234", giving state S and parent 99.
        const auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(line.substr(close_paren + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        if (ppid == self) ++count;
    }
    closedir(dir);
    return count;
}

std::string mask_dates(const std::string &text) {
    // Static, so the expression is compiled once. The ":000" at the end is literal: a time with
    // other final digits is left unmasked.
    static const std::regex date("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:000");
    return std::regex_replace(text, date, "<date>");
}

std::string scenario_case() {
    const char *value = getenv("TAVIN_CASE");
    return value != nullptr ? value : "";
}

scenario_options for_case(const std::string &what, host classes) {
    scenario_options options;
    options.classes = classes;
    options.env.push_back("TAVIN_CASE=" + what);
    return options;
}

namespace {

// The env pointer that callers hold is the address of the first member of an env_box, so it can be
// cast back to the box to find the ledger. This works only while env stays first in env_box and
// only for an environment handed out by a ledger.
ref_ledger &owner_of(JNIEnv *env) { return *reinterpret_cast<ref_ledger::env_box *>(env)->owner; }
JNIEnv *real_of(JNIEnv *env) { return owner_of(env).real_env; }

// Records ref under the name of the JNI function that made it and returns it unchanged, so a
// forwarder can wrap its result in one expression. A null result, from a failed lookup for
// instance, leaves no entry.
template <typename T> T made_by(JNIEnv *env, const char *maker, T ref) {
    if (ref != nullptr) {
        ref_ledger &owner = owner_of(env);
        owner.entries.push_back(
            {maker, reinterpret_cast<jobject>(const_cast<void *>(static_cast<const void *>(ref))), false});
        // alive rises first and most follows if it is exceeded. Two live NewStringUTF results give
        // alive 2 and most 2; after one is deleted and a third is made, alive goes 1, then 2, and
        // most stays 2.
        owner.most[maker] = std::max(owner.most[maker], ++owner.alive[maker]);
    }
    return ref;
}

// Marks the live entry of ref as deleted (or given back).
void given_back(JNIEnv *env, const void *ref) {
    ref_ledger &owner = owner_of(env);
    for (auto &e : owner.entries) {
        // The JVM may reuse the value of a deleted reference for a later one, so entries already
        // deleted are skipped. Otherwise the second deletion would hit the old entry and leave the
        // new one listed as alive.
        if (e.ref == ref && !e.deleted) {
            e.deleted = true;
            --owner.alive[e.maker];
            break;
        }
    }
}

// The forwarders from here on share one pattern: find the real environment, pass the call on and,
// where the result is a local reference or lent characters, run it through made_by. Method IDs are
// not references and are passed on unrecorded.
jclass JNICALL ledger_find_class(JNIEnv *env, const char *name) {
    return made_by(env, "FindClass", real_of(env)->FindClass(name));
}
jmethodID JNICALL ledger_get_method_id(JNIEnv *env, jclass cls, const char *name, const char *sig) {
    return real_of(env)->GetMethodID(cls, name, sig);
}
jmethodID JNICALL ledger_get_static_method_id(JNIEnv *env, jclass cls, const char *name, const char *sig) {
    return real_of(env)->GetStaticMethodID(cls, name, sig);
}
jstring JNICALL ledger_new_string_utf(JNIEnv *env, const char *utf) {
    return made_by(env, "NewStringUTF", real_of(env)->NewStringUTF(utf));
}
void JNICALL ledger_call_static_void_method_v(JNIEnv *env, jclass cls, jmethodID method, va_list args) {
    real_of(env)->CallStaticVoidMethodV(cls, method, args);
}
// A C variadic function cannot hand its "..." on, so the arguments are packed into a va_list for
// the V form. Inline C++ wrappers in jni.h call the V slots themselves; this slot serves a caller
// that goes through the table directly.
void JNICALL ledger_call_static_void_method(JNIEnv *env, jclass cls, jmethodID method, ...) {
    va_list args;
    va_start(args, method);
    real_of(env)->CallStaticVoidMethodV(cls, method, args);
    va_end(args);
}
void JNICALL ledger_call_static_void_method_a(JNIEnv *env, jclass cls, jmethodID method, const jvalue *args) {
    real_of(env)->CallStaticVoidMethodA(cls, method, args);
}
// All three forms of NewObject record under one name, so the ledger does not depend on which form
// a caller uses.
jobject JNICALL ledger_new_object_v(JNIEnv *env, jclass cls, jmethodID ctor, va_list args) {
    return made_by(env, "NewObject", real_of(env)->NewObjectV(cls, ctor, args));
}
jobject JNICALL ledger_new_object(JNIEnv *env, jclass cls, jmethodID ctor, ...) {
    va_list args;
    va_start(args, ctor);
    jobject made = ledger_new_object_v(env, cls, ctor, args);
    va_end(args);
    return made;
}
jobject JNICALL ledger_new_object_a(JNIEnv *env, jclass cls, jmethodID ctor, const jvalue *args) {
    return made_by(env, "NewObject", real_of(env)->NewObjectA(cls, ctor, args));
}
// A null, or a reference the ledger did not hand out, matches no live entry and is simply passed
// on.
void JNICALL ledger_delete_local_ref(JNIEnv *env, jobject ref) {
    given_back(env, ref);
    real_of(env)->DeleteLocalRef(ref);
}
jsize JNICALL ledger_get_array_length(JNIEnv *env, jarray array) { return real_of(env)->GetArrayLength(array); }
// The echo comes before the fetch: if the process dies inside it, the last line, say "element 2",
// names the element being fetched.
jobject JNICALL ledger_get_object_array_element(JNIEnv *env, jobjectArray array, jsize index) {
    if (owner_of(env).echo) {
        // Unbuffered: the process may abort right after.
        const std::string line = "element " + std::to_string(index) + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0) ADD_FAILURE() << "echo lost";
    }
    return made_by(env, "GetObjectArrayElement", real_of(env)->GetObjectArrayElement(array, index));
}
jsize JNICALL ledger_get_string_length(JNIEnv *env, jstring s) { return real_of(env)->GetStringLength(s); }
void JNICALL ledger_get_string_utf_region(JNIEnv *env, jstring s, jsize start, jsize len, char *buf) {
    real_of(env)->GetStringUTFRegion(s, start, len, buf);
}
// The lent characters are entered by their address, which the release has to present again to
// close the loan. The bookkeeping makes no JNI call of its own, as none is allowed between the two
// beyond a few exceptions.
const jchar *JNICALL ledger_get_string_critical(JNIEnv *env, jstring s, jboolean *is_copy) {
    return made_by(env, "GetStringCritical", real_of(env)->GetStringCritical(s, is_copy));
}
void JNICALL ledger_release_string_critical(JNIEnv *env, jstring s, const jchar *chars) {
    given_back(env, chars);
    real_of(env)->ReleaseStringCritical(s, chars);
}
void JNICALL ledger_get_byte_array_region(JNIEnv *env, jbyteArray array, jsize start, jsize len, jbyte *buf) {
    real_of(env)->GetByteArrayRegion(array, start, len, buf);
}
jobject JNICALL ledger_call_static_object_method_v(JNIEnv *env, jclass cls, jmethodID method, va_list args) {
    return made_by(env, "CallStaticObjectMethod", real_of(env)->CallStaticObjectMethodV(cls, method, args));
}
jobject JNICALL ledger_call_static_object_method(JNIEnv *env, jclass cls, jmethodID method, ...) {
    va_list args;
    va_start(args, method);
    jobject result = ledger_call_static_object_method_v(env, cls, method, args);
    va_end(args);
    return result;
}
jobject JNICALL ledger_call_object_method_v(JNIEnv *env, jobject obj, jmethodID method, va_list args) {
    return made_by(env, "CallObjectMethod", real_of(env)->CallObjectMethodV(obj, method, args));
}
jobject JNICALL ledger_call_object_method(JNIEnv *env, jobject obj, jmethodID method, ...) {
    va_list args;
    va_start(args, method);
    jobject result = ledger_call_object_method_v(env, obj, method, args);
    va_end(args);
    return result;
}
jboolean JNICALL ledger_exception_check(JNIEnv *env) { return real_of(env)->ExceptionCheck(); }
// Each call with an exception pending makes a new local reference, which the caller must delete
// like any other; with none pending the result is null and nothing is recorded.
jthrowable JNICALL ledger_exception_occurred(JNIEnv *env) {
    return made_by(env, "ExceptionOccurred", real_of(env)->ExceptionOccurred());
}
void JNICALL ledger_exception_describe(JNIEnv *env) { real_of(env)->ExceptionDescribe(); }
void JNICALL ledger_exception_clear(JNIEnv *env) { real_of(env)->ExceptionClear(); }
jint JNICALL ledger_throw(JNIEnv *env, jthrowable t) { return real_of(env)->Throw(t); }
jint JNICALL ledger_throw_new(JNIEnv *env, jclass cls, const char *message) {
    return real_of(env)->ThrowNew(cls, message);
}
// Gives the real JavaVM, not the one from vm(); an environment fetched through it bypasses the
// ledger.
jint JNICALL ledger_get_java_vm(JNIEnv *env, JavaVM **vm) { return real_of(env)->GetJavaVM(vm); }

ref_ledger &owner_of(JavaVM *vm) { return *reinterpret_cast<ref_ledger::vm_box *>(vm)->owner; }

jint JNICALL ledger_vm_get_env(JavaVM *vm, void **penv, jint version) {
    ref_ledger &owner = owner_of(vm);
    const jint retval = owner.real_vm->GetEnv(penv, version);
    // Replaced only when the real environment is the one the ledger wraps. On another thread
    // GetEnv gives that thread's own environment, which is left as it is, since a JNIEnv must not
    // be used across threads.
    if (retval == JNI_OK && *penv == owner.real_env) *penv = owner.env();
    return retval;
}
jint JNICALL ledger_vm_destroy(JavaVM *vm) { return owner_of(vm).real_vm->DestroyJavaVM(); }
// Passes on the real environment that attaching gives; only GetEnv swaps in the ledger's.
jint JNICALL ledger_vm_attach(JavaVM *vm, void **penv, void *args) {
    return owner_of(vm).real_vm->AttachCurrentThread(penv, args);
}
jint JNICALL ledger_vm_detach(JavaVM *vm) { return owner_of(vm).real_vm->DetachCurrentThread(); }
jint JNICALL ledger_vm_attach_daemon(JavaVM *vm, void **penv, void *args) {
    return owner_of(vm).real_vm->AttachCurrentThreadAsDaemon(penv, args);
}

} // namespace

// Fills the two tables slot by slot and ties each to this object through its box. The boxes keep
// the address of the ledger and of its tables, so it must stay in place and outlive the use of
// env() and vm(). To let the ledger carry another JNI function, write a forwarder and enter it
// here.
ref_ledger::ref_ledger(JNIEnv *real) : real_env(real) {
    real->GetJavaVM(&real_vm);
    env_table_.FindClass = ledger_find_class;
    env_table_.GetMethodID = ledger_get_method_id;
    env_table_.GetStaticMethodID = ledger_get_static_method_id;
    env_table_.NewStringUTF = ledger_new_string_utf;
    env_table_.CallStaticVoidMethod = ledger_call_static_void_method;
    env_table_.CallStaticVoidMethodV = ledger_call_static_void_method_v;
    env_table_.CallStaticVoidMethodA = ledger_call_static_void_method_a;
    env_table_.NewObject = ledger_new_object;
    env_table_.NewObjectV = ledger_new_object_v;
    env_table_.NewObjectA = ledger_new_object_a;
    env_table_.DeleteLocalRef = ledger_delete_local_ref;
    env_table_.GetArrayLength = ledger_get_array_length;
    env_table_.GetObjectArrayElement = ledger_get_object_array_element;
    env_table_.GetStringLength = ledger_get_string_length;
    env_table_.GetStringUTFRegion = ledger_get_string_utf_region;
    env_table_.GetStringCritical = ledger_get_string_critical;
    env_table_.ReleaseStringCritical = ledger_release_string_critical;
    env_table_.GetByteArrayRegion = ledger_get_byte_array_region;
    env_table_.CallStaticObjectMethod = ledger_call_static_object_method;
    env_table_.CallStaticObjectMethodV = ledger_call_static_object_method_v;
    env_table_.CallObjectMethod = ledger_call_object_method;
    env_table_.CallObjectMethodV = ledger_call_object_method_v;
    env_table_.ExceptionCheck = ledger_exception_check;
    env_table_.ExceptionOccurred = ledger_exception_occurred;
    env_table_.ExceptionDescribe = ledger_exception_describe;
    env_table_.ExceptionClear = ledger_exception_clear;
    env_table_.Throw = ledger_throw;
    env_table_.ThrowNew = ledger_throw_new;
    env_table_.GetJavaVM = ledger_get_java_vm;
    env_box_.env.functions = &env_table_;
    env_box_.owner = this;

    vm_table_.GetEnv = ledger_vm_get_env;
    vm_table_.DestroyJavaVM = ledger_vm_destroy;
    vm_table_.AttachCurrentThread = ledger_vm_attach;
    vm_table_.DetachCurrentThread = ledger_vm_detach;
    vm_table_.AttachCurrentThreadAsDaemon = ledger_vm_attach_daemon;
    vm_box_.vm.functions = &vm_table_;
    vm_box_.owner = this;
}

JNIEnv *ref_ledger::env() { return &env_box_.env; }
JavaVM *ref_ledger::vm() { return &vm_box_.vm; }

// Looks up with find because operator[] would insert an entry and cannot be used on a const map. A
// maker that was never recorded gives 0.
int ref_ledger::peak(const std::string &maker) const {
    const auto found = most.find(maker);
    return found != most.end() ? found->second : 0;
}

// A maker is listed once for each entry still alive: after FindClass and two NewStringUTF calls,
// with only the class deleted, the result holds "NewStringUTF" twice. An empty result means that
// whatever was recorded has been given back.
std::vector<std::string> ref_ledger::live() const {
    std::vector<std::string> makers;
    for (const auto &e : entries) {
        if (!e.deleted) makers.push_back(e.maker);
    }
    return makers;
}

} // namespace tavin_test

// Entry point of both kinds of process: with a scenario named it runs that one function and ends,
// without it the test suite. The "--tavin-" arguments are the ones run_scenario writes.
int main(int argc, char **argv) {
    std::string scenario;
    std::string host = "full";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The number given to substr is the length of the prefix, 17 here and 13 for the host, so
        // a renamed argument needs its number changed as well.
        if (arg.rfind("--tavin-scenario=", 0) == 0) scenario = arg.substr(17);
        if (arg.rfind("--tavin-host=", 0) == 0) host = arg.substr(13);
        // As a shell that starts a command in the background leaves SIGINT
        // and SIGQUIT: ignored before the JVM starts, which then keeps them so.
        if (arg.rfind("--tavin-ignore=", 0) == 0) signal(atoi(arg.c_str() + 15), SIG_IGN);
    }
    if (!scenario.empty()) {
        // Looked up before the JVM starts, so a misspelt name ends at once with code 64.
        auto found = tavin_test::scenarios().find(scenario);
        if (found == tavin_test::scenarios().end()) {
            fprintf(stderr, "harness: no scenario %s\n", scenario.c_str());
            return 64;
        }
        JNIEnv *env = tavin_test::start_jvm(tavin_test::host_from(host));
        found->second(env);
        // _exit below neither flushes the C streams nor runs static destructors or exit handlers,
        // and it does not shut the JVM down. Without these two flushes, buffered output would
        // never reach the files that run_scenario reads.
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }

    testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
    if (listing) return RUN_ALL_TESTS();

    tavin_test::main_env = tavin_test::start_jvm(tavin_test::host::full);
    jclass manager = tavin_test::main_env->FindClass("org/orlet/jni/ShellManager");
    // Calls the JNI entry directly as a C function, with the class in the place where Java passes
    // it for a static native method. It comes before RUN_ALL_TESTS so that the tests find it done.
    Java_org_orlet_jni_ShellManager_init(tavin_test::main_env, manager);
    tavin_test::main_env->DeleteLocalRef(manager);
    return RUN_ALL_TESTS();
}
