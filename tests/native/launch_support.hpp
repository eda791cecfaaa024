// SPDX-License-Identifier: Apache-2.0
// What the launch tests share: files and bytes, Java strings and the bytes
// the JVM encodes them to, and one launch through each route (the two
// primitives and the two JNI entries), whose every element reference and
// borrowed string the harness's ledger books.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"

namespace tavin_test {

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text, mode_t mode);
// "F0 9F 98 80 " for the bytes of 😀.
std::string hex(const std::string &bytes);
// What /proc/<pid>/cmdline and /proc/<pid>/environ hold: each string and a NUL.
std::string nul_joined(const std::vector<std::string> &strings);
std::vector<std::string> host_environment();

// A directory of its own, removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// ---- Arguments: Java strings and their bytes --------------------------------

// A Java string, as UTF-16 units.
struct text {
    std::u16string java;
};
text ascii(const std::string &s);
text operator+(const text &a, const text &b);
extern const text e_acute;  // U+00E9
extern const text grinning; // U+1F600, a surrogate pair
extern const text nichi;    // U+65E5
extern const text nul_char; // U+0000

jstring java_string(JNIEnv *env, const std::u16string &s);
// What s.getBytes(System.getProperty("sun.jnu.encoding")) gives: the bytes a
// program must receive for s, as from ProcessBuilder.
std::string jnu_bytes(JNIEnv *env, const text &s);
// A String[] of the elements, a null element where one is missing.
jobjectArray java_array(JNIEnv *env, const std::vector<std::optional<text>> &args);
std::vector<char *> argv_of(std::vector<std::string> &words);

// ---- Launching through each route -------------------------------------------

enum class route { exec_direct, popen_direct, exec_jni, popen_jni };
extern const route all_routes[4];
extern const route jni_routes[2];
const char *name_of(route r);
// The route's name as a test's name may hold it.
std::string test_name_of(route r);
bool piped(route r);
bool through_jni(route r);

jclass manager_class(JNIEnv *env);
// Calls ShellManager.popen (pipe) or ShellManager.exec with the array.
jobject call_entry(JNIEnv *env, bool pipe, jobjectArray array);
jlong shell_field(JNIEnv *env, jobject shell, const char *method);

// The ledger's verdict on one entry call: empty when the entry deleted every
// element reference, kept at most one alive at a time and gave back every
// string it borrowed; else what it kept.
std::string unbalanced(const ref_ledger &ledger);

struct child {
    jlong pid = -1;
    jlong fd = -1; // the pipe's write end, for popen
};

// Starts args through r, the primitives with the bytes jnu_bytes gives. A
// launch that reports failure, or a JNI entry that keeps anything it
// borrowed, fails the test.
child launch(route r, const std::vector<text> &args);
// Closes the child's pipe, if any, and returns its exit code.
int finish(const child &c);

// This process's pipe descriptors as "<fd> pipe:[<inode>]". A launch can
// leave nothing else open; and the JVM's own threads open and close files of
// their own at any moment, so counting every descriptor would count theirs.
std::set<std::string> pipe_descriptors();
std::vector<std::string> pipes_opened_since(const std::set<std::string> &before);

std::string launch_failure(const std::string &path, int errnum);

// Feeds line to /bin/cat started by tavin_popen and tells how it ended:
// "exit code <n>, <what was thrown or 'nothing thrown'>".
std::string feed_cat(JNIEnv *env, const std::string &line);

// Polls for the child's exit; nullopt if it is still running after the wait.
std::optional<int> exit_within(pid_t pid, std::chrono::seconds wait);

// ---- The two ways a child starts --------------------------------------------

// clone3 where the kernel offers it; vfork where it is refused, as the
// fault interposer makes it; and vfork that is a plain fork, as qemu-user
// and valgrind make it, which the fault interposer plays too: the child
// then writes into a copy of the parent's memory.
enum class child_path { clone3, vfork, fork };
const char *name_of(child_path p);
// Whether the library under test is built of macOS's launch units (the
// portable configuration's suite sets TAVIN_TEST_LAUNCH=spawn): its children
// come from posix_spawn, with no clone3 and no pidfd, and from vfork only
// where posix_spawn refuses, so the vfork rows run that path and the
// interposer has no clone3 of the library's to refuse.
bool launches_by_spawn();
// Whether the library takes the clone3 path here: x86_64, on a kernel that
// offers the call, and Linux's units. Tests of that path skip where it does not.
bool clone3_offered();
// Options for a scenario on that path; the interposer is preloaded either
// way, so that both paths run the same process. With a directory, the
// scenario finds it in LAUNCH_DIR.
scenario_options on_path(child_path p);
scenario_options on_path(child_path p, const scratch_dir &dir);
// What the interposer tells on standard error for each launch on that path.
std::string per_launch(child_path p);

} // namespace tavin_test
