// SPDX-License-Identifier: Apache-2.0
// The native suite's harness: one real JVM per test process, started before
// the tests run, and child processes for whatever must start from a fresh
// process (a JVM without init, another host class path, an abort).
#pragma once

#include <jni.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The JNI entries as javac -h declares them from ShellManager.java (tavin.h
// declares only the plain functions): a test calls them with the types Java
// passes.
#include "org_orlet_jni_ShellManager.h"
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
// The same for descriptor 1 or 2, the stream's buffer flushed on either side.
std::string capture_output(int fd, const std::function<void()> &fn);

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
    std::vector<std::string> env;       // extra NAME=value entries
    std::vector<std::string> jvm_args;  // extra JVM options, e.g. -Xmx4g
    std::string preload;                // a shared object for LD_PRELOAD
    bool close_stdin = false;           // start the child with descriptor 0 closed
    std::string stdin_path;             // else a file to open on descriptor 0, if not empty
    std::vector<int> ignored_signals;   // ignored from the start, before the JVM exists
    bool low_descriptors_taken = false; // 3 to 63 open on /dev/null from the start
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

// Counts of this process's open descriptors (leaving out the files the JVM
// opens by itself under /proc, /sys and the JDK) and of its children that
// have not been collected (zombies or running).
int open_descriptors();
int child_processes();

// The full host class path and the library's directory, for scenarios that
// need them (for instance to start a Java program).
std::string host_class_path(host h);
// The text with each "yyyy.mm.dd hh:mm:ss:000" date of a labelled log line
// replaced by "<date>", so that whole standard-error output can be compared.
std::string mask_dates(const std::string &text);

// The value of TAVIN_CASE in a scenario (set through scenario_options::env),
// or "" when unset: lets one scenario serve every row of a table.
std::string scenario_case();
// Options that run a scenario for the row what, on the given host.
scenario_options for_case(const std::string &what, host classes = host::full);

// A JNIEnv for the calling thread that passes each call the library makes
// (lookups, strings, arrays, objects, exceptions, static and instance calls)
// on to the real environment and keeps a ledger of the local references
// those calls hand out and of the string characters they lend, and of the
// ones deleted or given back through it. vm() gives a JavaVM whose GetEnv
// hands out this environment on the same thread, for code that finds its
// environment through g_jvm. Any other JNI function is a null slot: a call
// the ledger does not know crashes the test rather than go unrecorded.
class ref_ledger {
  public:
    explicit ref_ledger(JNIEnv *real);
    ref_ledger(const ref_ledger &) = delete;
    ref_ledger &operator=(const ref_ledger &) = delete;

    JNIEnv *env();
    JavaVM *vm();
    // The JNI function that made each local reference (or lent each string's
    // characters) still alive, in order of making.
    std::vector<std::string> live() const;
    // The most references or loans of one maker that were alive at once.
    int peak(const std::string &maker) const;
    // With echo set, each array element fetched is told on standard output
    // at once, as "element <index>": a process that aborts right after still
    // shows how far it came.
    bool echo = false;
    std::map<std::string, int> alive;
    std::map<std::string, int> most;

    struct entry {
        std::string maker;
        jobject ref;
        bool deleted;
    };
    struct env_box {
        JNIEnv_ env;
        ref_ledger *owner;
    };
    struct vm_box {
        JavaVM_ vm;
        ref_ledger *owner;
    };
    JNIEnv *real_env;
    JavaVM *real_vm = nullptr;
    std::vector<entry> entries;

  private:
    JNINativeInterface_ env_table_{};
    JNIInvokeInterface_ vm_table_{};
    env_box env_box_{};
    vm_box vm_box_{};
};

} // namespace tavin_test
