// SPDX-License-Identifier: Apache-2.0
/*
 * The launch primitives, shared by every platform.
 *
 * A launch starts a child that shares this process's memory and runs on it
 * until it executes the program: clone3 with CLONE_VM | CLONE_VFORK where
 * the platform's unit has it, vfork everywhere else and whenever clone3 is
 * refused. That child keeps these rules, and each step of run_child answers
 * to them:
 *
 *  1. It calls async-signal-safe functions and system calls only: nothing
 *     that allocates, takes a lock, uses stdio or runs an exit handler.
 *     Whatever it needs (the argument vector, the descriptor limit, the
 *     empty mask, a buffer for its message) the parent prepares in the
 *     launch plan before the child exists.
 *  2. It writes to its own stack, to the plan's message buffer, report or
 *     table_kept, to the report pipe and to errno (the calling thread's,
 *     which the parent saves nothing in across the start), and to no other
 *     memory of the parent's. Its stack is a buffer in the parent's
 *     suspended frame on the clone3 path, the frames below start_child's on
 *     the vfork path.
 *  3. No handler of the parent's runs in it. It starts with every signal
 *     blocked, and only once every caught signal is back at its default
 *     (cleared by the kernel on the clone3 path, by a raw reset loop on the
 *     vfork path) is the mask emptied.
 *  4. It never returns into the parent's frames: it ends in execv or in
 *     _exit, never in exit.
 *  5. It fails one way: the first of setsid, setpgid, tcsetpgrp, ioctl,
 *     dup2, fcntl, chdir and execv that fails ends it through child_fails. For a caller that asked for a
 *     report, that stores the step and the call's errno in the plan's
 *     report, which the parent reads once it resumes, writes them into the
 *     report pipe where the plan has one (rule 8), and calls _exit(127);
 *     otherwise it writes "Failed to launch '<path>' (errno <n>)" with that
 *     errno in one write and calls _exit(1).
 *  6. The program receives descriptors 0, 1 and 2, the environment (the
 *     host's, or the array the parent was given), the signals the host
 *     ignores except SIGPIPE, which is at its default as a pipeline expects,
 *     and an empty signal mask: nothing else of the JVM. It starts in the
 *     directory it was given, else in the host's. Started on a terminal, it
 *     leads a session of its own with that terminal as its controlling one
 *     and as its descriptors 0, 1 and 2, the terminal's signals at their
 *     defaults, ignored here or not. Asked for, it leads a session of its
 *     own without a terminal, or a process group of its own in the host's
 *     session, which may take the host's terminal as its foreground group
 *     (while every signal is still blocked, so SIGTTOU cannot stop it).
 *  7. A child that starts in the parent's descriptor table (clone3 with no
 *     pipe, or one whose read end is among the first 64 descriptors) leaves
 *     it before any other step on a descriptor, for a table of its own. When
 *     it cannot (close_range and unshare both refused), it touches none,
 *     marks the plan's table_kept and calls _exit without a word; the parent
 *     collects it and starts the launch again with a copy of its table, as
 *     it starts every later launch.
 *  8. For a caller that asked for a report, its first step marks the
 *     report as reached. Where vfork is a plain fork (qemu-user, valgrind,
 *     some sandboxes) the parent goes on at once and never sees that mark,
 *     nor the report: such a launch also carries a close-on-exec pipe,
 *     whose write end the child keeps open through every closing step, so
 *     that the parent reads end of file once the program runs, or the step
 *     and errno of the failure. A process makes that pipe for its reporting
 *     launches until one of their children is seen to share its memory,
 *     and for good once one is seen not to.
 */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tavin.h"
#include "tavin_launch.hpp"
#include "tavin_text.hpp"

namespace {

/*
 * Room for the launch-failure message around the path: the text and the
 * widest errno. The buffer on the stack fits any path that execv accepts;
 * a longer one (which fails with ENAMETOOLONG) gets a buffer of its own.
 */
constexpr size_t launch_message_frame = 64;
constexpr size_t launch_message_size = PATH_MAX + launch_message_frame;

/* waitpid for a child known to have ended, retried after EINTR. */
void collect_ended(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

/*
 * Whether a reporting child has run in this process's memory: 0 not yet
 * seen, 1 one did, 2 one did not. Once it is 1, a reporting launch makes no
 * pipe; 2 is never left, since a launch without the pipe whose child then
 * turns out not to share the memory has lost that child's report.
 */
constexpr int memory_unknown = 0;
constexpr int memory_shared = 1;
constexpr int memory_copied = 2;
int g_child_memory = memory_unknown;

void learn_child_memory(bool shared) {
    if (!shared) {
        __atomic_store_n(&g_child_memory, memory_copied, __ATOMIC_RELAXED);
        return;
    }
    int expected = memory_unknown;
    __atomic_compare_exchange_n(&g_child_memory, &expected, memory_shared, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

/*
 * The report of a child that did not run in this process's memory, from the
 * pipe: end of file once the program runs, the step and errno when it
 * failed. The child writes both in one write, which a pipe keeps whole.
 */
void read_report(int fd, _tavin_launch_report *report) {
    int sent[2] = {0, 0};
    ssize_t got = 0;
    while ((got = read(fd, sent, sizeof sent)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof sent)) {
        report->step = sent[0];
        report->err = sent[1];
    }
}

/*
 * After the start: the report pipe closed, and the report read from it
 * where the child did not share this process's memory.
 */
void settle_report(const _tavin_launch_plan &plan, pid_t pid) {
    if (plan.report_fd >= 0) {
        close(plan.report_fd);
    }
    if (pid > 0) {
        const bool shared = plan.report->shared != 0;
        if (!shared && plan.report_read >= 0) {
            read_report(plan.report_read, plan.report);
        }
        learn_child_memory(shared);
    }
    if (plan.report_read >= 0) {
        close(plan.report_read);
    }
}

/*
 * Starts the child without copying the JVM's address space: fork would copy
 * the page tables of the whole heap, which costs milliseconds per gigabyte
 * and fails under strict overcommit. Returns the child's id, or -1 with
 * errno set. When report is given and the child could not go on to the
 * program, that child is collected already, its pidfd closed, and report
 * says why.
 */
pid_t spawn(const tavin_launch_options &options, int read_end, int write_end, int *pidfd,
            _tavin_launch_report *report) {
    char *const *const args = options.args;
    const int terminal = (options.flags & TAVIN_LAUNCH_TERMINAL) != 0 ? static_cast<int>(options.terminal) : -1;
    const int foreground = (options.flags & TAVIN_LAUNCH_FOREGROUND) != 0 ? static_cast<int>(options.terminal) : -1;
    // cppcheck-suppress unassignedVariable ; the child writes it, through plan.message
    char message[launch_message_size];
    /* The child must not allocate, so a path too long for the stack buffer
       gets its own here; without one, the message is cut short. A child
       that reports writes no message. */
    const size_t wanted = report == nullptr ? strlen(args[0]) + launch_message_frame : 0;
    char *const long_message = wanted > sizeof message ? static_cast<char *>(malloc(wanted)) : nullptr;

    /* A standard input stream that native code closed has no descriptor:
       the program's standard input is descriptor 0 all the same. */
    const int stdin_fd = fileno(stdin) >= 0 ? fileno(stdin) : STDIN_FILENO;
    const int fd_limit = _tavin_descriptor_limit();
    sigset_t none;
    sigemptyset(&none);

    /* sigprocmask, not pthread_sigmask: the same call on the calling thread,
       and one that the oldest C library the library runs on has in libc. */
    sigset_t all;
    sigset_t caller_mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &caller_mask);
    _tavin_launch_plan plan = {args,
                               options.directory,
                               options.environment,
                               report,
                               -1,
                               -1,
                               read_end,
                               write_end,
                               stdin_fd,
                               terminal,
                               (options.flags & (TAVIN_LAUNCH_GROUP | TAVIN_LAUNCH_FOREGROUND)) != 0,
                               (options.flags & TAVIN_LAUNCH_SESSION) != 0,
                               foreground,
                               fd_limit,
                               &none,
                               long_message != nullptr ? long_message : message,
                               long_message != nullptr ? wanted : sizeof message,
                               false,
                               false,
                               nullptr};
    const pid_t pid = _tavin_start_child(plan, pidfd);
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    free(long_message);
    if (report != nullptr) {
        settle_report(plan, pid);
    }
    if (pid > 0 && report != nullptr && report->step != 0) {
        /* The child has ended (the parent resumes only then, or once the
           program runs): nothing of it may outlive the failed launch. */
        collect_ended(pid);
        if (pidfd != nullptr && *pidfd >= 0) {
            close(*pidfd);
            *pidfd = -1;
        }
        errno = report->err;
        return -1;
    }
    errno = saved;
    return pid;
}

/* Every flag the library knows. */
constexpr int known_flags = TAVIN_LAUNCH_PIPED | TAVIN_LAUNCH_REPORT | TAVIN_LAUNCH_TERMINAL | TAVIN_LAUNCH_GROUP |
                            TAVIN_LAUNCH_SESSION | TAVIN_LAUNCH_FOREGROUND;

/*
 * Where each field from args on ends, in the structure's order: the sizes
 * of the structure as every build of it has been, and so the only sizes
 * below the whole one that a caller can have. A size that ends inside a
 * field would copy part of a pointer, which the child would then follow.
 */
constexpr size_t options_field_ends[] = {
    TAVIN_LAUNCH_OPTIONS_MIN_SIZE,
    offsetof(tavin_launch_options, directory) + sizeof(const char *),
    offsetof(tavin_launch_options, environment) + sizeof(char *const *),
    offsetof(tavin_launch_options, terminal) + sizeof(jlong),
};
constexpr size_t options_field_count = sizeof options_field_ends / sizeof *options_field_ends;
static_assert(options_field_ends[options_field_count - 1] == sizeof(tavin_launch_options),
              "a field added to tavin_launch_options needs its end in options_field_ends");

/*
 * The whole structure or more, or one that ends where one of its fields
 * ends: the first end not below size is size itself.
 */
bool options_size_accepted(size_t size) {
    size_t at = 0;
    while (at < options_field_count && options_field_ends[at] < size) {
        ++at;
    }
    return at == options_field_count || options_field_ends[at] == size;
}

/*
 * The caller's options, as large as the caller had them, into a whole
 * structure of this library's: what lies beyond the caller's size is null.
 * A larger structure is taken when what this library does not know of it is
 * zero. Returns 0, or the errno that refuses them.
 */
int read_options(const tavin_launch_options *given, tavin_launch_options *options) {
    if (given == nullptr || !options_size_accepted(given->size)) {
        return EINVAL;
    }
    const auto *const bytes = reinterpret_cast<const unsigned char *>(given);
    for (size_t at = sizeof *options; at < given->size; ++at) {
        if (bytes[at] != 0) {
            return E2BIG;
        }
    }
    *options = tavin_launch_options{};
    memcpy(options, given, given->size < sizeof *options ? given->size : sizeof *options);
    options->size = sizeof *options;
    if ((options->flags & ~known_flags) != 0 || options->args == nullptr || options->args[0] == nullptr) {
        return EINVAL;
    }
    /* A terminal is the program's input, so no pipe beside it, and it is a
       descriptor: not negative, nor beyond an int. */
    if ((options->flags & TAVIN_LAUNCH_TERMINAL) != 0 &&
        ((options->flags & TAVIN_LAUNCH_PIPED) != 0 || options->terminal < 0 || options->terminal > INT_MAX)) {
        return EINVAL;
    }
    /* The host's terminal goes to a group in the host's session: not to a
       program with a terminal or a session of its own. */
    if ((options->flags & TAVIN_LAUNCH_FOREGROUND) != 0 &&
        ((options->flags & (TAVIN_LAUNCH_TERMINAL | TAVIN_LAUNCH_SESSION)) != 0 || options->terminal < 0 ||
         options->terminal > INT_MAX)) {
        return EINVAL;
    }
    return 0;
}

/*
 * The launch behind every entry, options already whole: a pipe on the
 * child's standard input when they ask for one, a pidfd for the child when
 * ret_pidfd is given. Both ends of the pipe are close-on-exec, so that no
 * program started later, by this library or by any other part of the JVM,
 * holds a copy of the write end and keeps this child from ever seeing end
 * of file. The child itself puts the read end on its standard input, where
 * it survives the exec.
 */
int start(JNIEnv *env, const tavin_launch_options &options, jlong *ret_pid, jlong *ret_pidfd, jlong *ret_fd) {
    const bool piped = (options.flags & TAVIN_LAUNCH_PIPED) != 0;
    /* A write end with nowhere to go would stay open here, unseen, and the
       child would wait for end of file for ever: refused before anything
       exists, as options are. */
    if (piped && ret_fd == nullptr) {
        tavin_throw(env, EINVAL, nullptr);
        return TAVIN_LAUNCH_FAILED;
    }
    _tavin_launch_report report{};
    int pfd[2] = {-1, -1};
    if (piped && _tavin_make_pipe(pfd) != 0) {
        tavin_throw(env, errno, nullptr);
        return TAVIN_LAUNCH_FAILED;
    }
    int pidfd = -1;
    const pid_t pid = spawn(options, pfd[0], pfd[1], ret_pidfd != nullptr ? &pidfd : nullptr,
                            (options.flags & TAVIN_LAUNCH_REPORT) != 0 ? &report : nullptr);
    if (pid < 0) {
        const int e = errno;
        if (piped) {
            close(pfd[0]);
            close(pfd[1]);
        }
        tavin_throw(env, e, nullptr);
        return report.step != 0 ? report.step : TAVIN_LAUNCH_FAILED;
    }
    *ret_pid = pid;
    if (piped) {
        close(pfd[0]);
    }
    if (ret_fd != nullptr) {
        *ret_fd = pfd[1];
    }
    if (ret_pidfd != nullptr) {
        *ret_pidfd = pidfd;
    }
    return 0;
}

/* The raw primitives' options: the vector alone, no report, so the specified
   failure message and status 1; start then fails with TAVIN_LAUNCH_FAILED (1) alone. */
tavin_launch_options raw_options(char *const *args, int flags) {
    tavin_launch_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.args = args;
    return options;
}

/*
 * The signals a terminal sends its session. A program on a terminal of its
 * own gets each at its default, as from a terminal emulator, even where this
 * process ignores it: a JVM started with nohup or in the background of a
 * script ignores SIGHUP, SIGINT and SIGQUIT, and its program on the terminal
 * would otherwise shrug off Ctrl-C and the hang-up.
 */
constexpr int terminal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGCONT};

/*
 * In the child: a session of its own, led by it, whose controlling terminal
 * is plan.terminal, its signals at their defaults, and that terminal as
 * descriptors 0, 1 and 2. The slave
 * was opened close-on-exec; dup2 clears that on each copy, and a slave that
 * took one of those numbers itself (this process's standard streams closed)
 * is cleared by hand.
 */
void take_terminal(const _tavin_launch_plan &plan) {
    if (setsid() < 0 || ioctl(plan.terminal, TIOCSCTTY, 0) < 0) {
        _tavin_child_fails(plan, TAVIN_LAUNCH_FAILED, errno);
    }
    for (const int sig : terminal_signals) {
        _tavin_default_signal(sig);
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const int rc = fd == plan.terminal ? fcntl(fd, F_SETFD, 0) : dup2(plan.terminal, fd);
        if (rc < 0) {
            _tavin_child_fails(plan, TAVIN_LAUNCH_FAILED, errno);
        }
    }
    if (plan.terminal > STDERR_FILENO) {
        close(plan.terminal);
    }
}

} // namespace

void _tavin_close_below_limit(const _tavin_launch_plan &plan) {
    for (int fd = STDERR_FILENO + 1; fd < plan.fd_limit; ++fd) {
        if (fd != plan.report_fd) {
            close(fd);
        }
    }
}

int _tavin_open_report_pipe(_tavin_launch_plan &plan) {
    if (plan.report == nullptr || plan.report_fd >= 0 ||
        __atomic_load_n(&g_child_memory, __ATOMIC_RELAXED) == memory_shared) {
        return 0;
    }
    int pfd[2] = {-1, -1};
    if (_tavin_make_pipe(pfd) != 0) {
        return -1;
    }
    plan.report_read = pfd[0];
    plan.report_fd = pfd[1];
    return 0;
}

void _tavin_child_fails(const _tavin_launch_plan &plan, int step, int err) {
    if (plan.report != nullptr) {
        /* A parent suspended until this child has ended reads the report
           then; one that went on at once reads the pipe (rule 8). */
        plan.report->step = step;
        plan.report->err = err;
        if (plan.report_fd >= 0) {
            const int sent[2] = {step, err};
            if (write(plan.report_fd, sent, sizeof sent) < 0) {
                /* The parent then reads end of file: nothing is left to report to. */
            }
        }
        _exit(127);
    }
    /* One write, no stdio: a stream's lock or buffer may be the parent's. */
    const size_t length = _tavin_launch_message(plan.message, plan.message_size, plan.args[0], err);
    if (write(STDERR_FILENO, plan.message, length < plan.message_size ? length : plan.message_size - 1) < 0) {
        /* Nothing is left to report to. */
    }
    /* _exit, not exit: the parent's stdio buffers and exit handlers are not ours. */
    _exit(1);
}

void _tavin_run_child(const _tavin_launch_plan &plan) {
    if (plan.report != nullptr) {
        plan.report->shared = 1;
    }
    /* Every signal is blocked now: no handler of the parent's may run on
       its memory, so caught signals go back to their defaults first. */
    if (!plan.handlers_cleared) {
        _tavin_reset_caught_signals();
    }
    /* A JVM started with SIGPIPE ignored would pass that on, and every
       program that writes into a pipe whose reader has gone would print
       "Broken pipe" instead of ending quietly. The other ignored signals
       stay, as nohup needs. */
    _tavin_default_signal(SIGPIPE);

    if (!_tavin_leave_parent_table(plan)) {
        /* Not a failure of the launch: the parent starts it again (rule 7). */
        *plan.table_kept = true;
        _exit(127);
    }
    /* Before anything that may fail on a descriptor: a launch that fails
       here has touched nothing of the host's. A terminal brings its own
       session, and a session its own group. */
    if (plan.terminal >= 0) {
        take_terminal(plan);
    } else if (plan.new_session) {
        if (setsid() < 0) {
            _tavin_child_fails(plan, TAVIN_LAUNCH_FAILED, errno);
        }
    } else if (plan.new_group &&
               (setpgid(0, 0) < 0 || (plan.foreground >= 0 && tcsetpgrp(plan.foreground, getpid()) < 0))) {
        _tavin_child_fails(plan, TAVIN_LAUNCH_FAILED, errno);
    }
    if (plan.read_end >= 0) {
        close(plan.write_end);
        if (plan.read_end != plan.stdin_fd) {
            if (dup2(plan.read_end, plan.stdin_fd) < 0) {
                _tavin_child_fails(plan, TAVIN_LAUNCH_FAILED, errno);
            }
            close(plan.read_end);
        } else if (fcntl(plan.read_end, F_SETFD, 0) < 0) {
            /* With the host's standard input closed, the pipe took descriptor 0;
               it was made close-on-exec, and the program must keep it. */
            _tavin_child_fails(plan, TAVIN_LAUNCH_FAILED, errno);
        }
    }
    if (plan.directory != nullptr && chdir(plan.directory) != 0) {
        _tavin_child_fails(plan, TAVIN_LAUNCH_NO_DIRECTORY, errno);
    }
    _tavin_close_from_3(plan);
    /* The JVM blocks signals in its threads (SIGQUIT in every one); a program
       starts with none blocked, as from the JDK's own launcher. */
    sigprocmask(SIG_SETMASK, plan.program_mask, nullptr);

    if (plan.environment != nullptr) {
        execve(plan.args[0], plan.args, plan.environment);
    } else {
        execv(plan.args[0], plan.args);
    }
    _tavin_child_fails(plan, TAVIN_LAUNCH_NO_PROGRAM, errno);
}

/*
 * The one place that calls vfork: the child never returns from here, and
 * nothing of this frame changes after the call.
 */
pid_t _tavin_vfork_child(_tavin_launch_plan &plan, int *pidfd) {
    if (_tavin_open_report_pipe(plan) != 0) {
        return -1;
    }
    // Deliberate, for the reason given at spawn; the analysers flag every
    // vfork, and every call after one but _exit and exec, which run_child ends in.
    // cppcheck-suppress vforkCalled
    const pid_t pid = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        _tavin_run_child(plan); // NOLINT(clang-analyzer-unix.Vfork)
    }
    if (pid > 0 && pidfd != nullptr) {
        *pidfd = _tavin_open_pidfd(pid);
    }
    return pid;
}

extern "C" int tavin_launch(JNIEnv *env, const tavin_launch_options *options, jlong *ret_pid, jlong *ret_pidfd,
                            jlong *ret_fd) {
    tavin_launch_options whole{};
    const int refused = read_options(options, &whole);
    if (refused != 0) {
        tavin_throw(env, refused, nullptr);
        return TAVIN_LAUNCH_FAILED;
    }
    return start(env, whole, ret_pid, ret_pidfd, ret_fd);
}

extern "C" int tavin_popen(JNIEnv *env, char *const *args, jlong *ret_pid, jlong *ret_fd) {
    return start(env, raw_options(args, TAVIN_LAUNCH_PIPED), ret_pid, nullptr, ret_fd);
}

extern "C" int tavin_exec(JNIEnv *env, char *const *args, jlong *ret_pid) {
    return start(env, raw_options(args, 0), ret_pid, nullptr, nullptr);
}

extern "C" int tavin_start(JNIEnv *env, char *const *args, int piped, jlong *ret_pid, jlong *ret_pidfd, jlong *ret_fd) {
    return start(env, raw_options(args, piped != 0 ? TAVIN_LAUNCH_PIPED : 0), ret_pid, ret_pidfd, ret_fd);
}
