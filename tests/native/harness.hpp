// The native suite's harness: one real JVM per test process, started before
// the tests run, and child processes for whatever must start from a fresh
// process (a JVM without init, another host class path, an abort).
#pragma once

#include <jni.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavin.h"

namespace tavin_test {

// Which stand-in ShellManager a JVM sees: one that records log calls, one
// without log methods, or none at all.
enum class host { full, silent, none };

// The environment of the test process's main thread, whose JVM runs with
// -Xcheck:jni and the full host. ShellManager.init has run in it.
JNIEnv *env();

// Drains what the full host's log methods recorded, each as "level:message".
std::vector<std::string> host_log(JNIEnv *env);

// The pending exception's class name (dotted) and message, cleared; nullopt when none is pending.
struct exception_info {
    std::string clazz;
    std::string message;
};
std::optional<exception_info> take_exception(JNIEnv *env);

// Runs fn with descriptor 2 redirected to a file; returns what was written there.
std::string capture_stderr(const std::function<void()> &fn);

// A scenario: code that runs in a child process of its own, started from
// this binary, with a JVM on the chosen host class path. The JVM runs with
// -Xcheck:jni and -Dtavin.host.echo=true; ShellManager.init has NOT run.
using scenario_fn = void (*)(JNIEnv *env);
int register_scenario(const char *name, scenario_fn fn);
#define TAVIN_SCENARIO(name)                                                                                           \
    static void scenario_##name(JNIEnv *env);                                                                          \
    [[maybe_unused]] static const int scenario_registered_##name =                                                     \
        ::tavin_test::register_scenario(#name, scenario_##name);                                                       \
    static void scenario_##name([[maybe_unused]] JNIEnv *env)

struct scenario_options {
    host classes = host::full;
    std::vector<std::string> env;      // extra NAME=value entries
    std::vector<std::string> jvm_args; // extra JVM options, e.g. -Xmx4g
    std::string preload;               // a shared object for LD_PRELOAD
    bool close_stdin = false;          // start the child with descriptor 0 closed
};

struct child_result {
    int status = 0; // as waitpid gives it
    std::string out;
    std::string err;
};

// Runs the scenario and waits for it. Adds a test failure when its output
// holds a JNI warning.
child_result run_scenario(const char *name, const scenario_options &options = {});

// True when status says the process died of SIGABRT.
bool aborted(int status);
// True when status says the process exited with code.
bool exited_with(int status, int code);

// Counts of this process's open descriptors and of its children that have
// not been collected (zombies or running).
int open_descriptors();
int child_processes();

// The full host class path and the library's directory, for scenarios that
// need them (for instance to start a Java program).
std::string host_class_path(host h);

} // namespace tavin_test
