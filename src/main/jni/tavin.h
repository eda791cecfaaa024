// SPDX-License-Identifier: Apache-2.0
/*
 * libtavin: the native half of the orlet SQL shell.
 *
 * Java reaches the library only through the static native methods of
 * org.orlet.jni.ShellManager; the plain functions below are what those
 * entries are built from, exported so that the shell's other native code and
 * the tests can use them too. This header compiles as C99 and as C++98 and
 * every later standard of either. Every export carries the symbol version
 * TAVIN_1.0 but those added since, which carry the version named at each
 * ("Since TAVIN_1.1").
 *
 * Two failure conventions hold throughout:
 *  - a failed system call leaves a Java exception pending in the caller's
 *    environment and the function reports it by its return value. A C
 *    caller without a JVM passes a null env: the function then raises
 *    nothing and leaves the system's error number in errno instead, with
 *    the same return value (see tavin_throw);
 *  - a broken invariant (an allocation or a JNI call that yields null where
 *    it must not) prints a located assertion message and aborts the process.
 */
#ifndef TAVIN_H
#define TAVIN_H

#include <stddef.h>

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Consumers compile this header as C99 or later and as C++98 or later, where
 * neither _Noreturn nor [[noreturn]] exists: the attribute of GCC and Clang
 * there, the standard spelling where the language has one.
 */
#if defined(__GNUC__)
#define TAVIN_NORETURN __attribute__((noreturn))
#define TAVIN_EXPORT __attribute__((visibility("default")))
#define TAVIN_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#if defined(__cplusplus) && __cplusplus >= 201103L
#define TAVIN_NORETURN [[noreturn]]
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TAVIN_NORETURN _Noreturn
#else
#define TAVIN_NORETURN
#endif
#define TAVIN_EXPORT
#define TAVIN_PRINTF(fmt, first)
#endif

/*
 * The JVM that loaded the library. Null until ShellManager.init() stores it,
 * then that one pointer until the process ends. Read and written atomically.
 */
/* NOLINTNEXTLINE(bugprone-dynamic-static-initializers): a declaration, which that check takes for a definition. */
TAVIN_EXPORT extern JavaVM *g_jvm;

/* ---- VM handle ---------------------------------------------------------- */

/*
 * Returns the calling thread's environment, asked of g_jvm anew each time;
 * never null. Precondition: g_jvm is set. Never attaches a thread: on a
 * thread the VM does not know, it aborts with a located assertion message.
 */
TAVIN_EXPORT JNIEnv *tavin_getenv(void);

/* ---- Assertions and exceptions ------------------------------------------ */

/*
 * Logs "<file>: <line>: Assertion failed: <expr>\n" at the fatal level and
 * aborts. Never returns.
 */
TAVIN_NORETURN TAVIN_EXPORT void tavin_assert_fail(const char *expr, const char *file, int line);

/*
 * As tavin_assert_fail, for a check that follows a JNI call. When env is not
 * null and a Java exception is pending, the message says "(stack trace sent to
 * stderr)" and the exception is described on standard error after it. Makes
 * no JNI call when env is null. Never returns.
 */
TAVIN_NORETURN TAVIN_EXPORT void tavin_assert_jni_fail(JNIEnv *env, const char *expr, const char *file, int line);

/*
 * Raises a Java exception whose message is the system's text for errnum and
 * nothing else. clazz is a class name in slash form with a (String)
 * constructor, or null for org/orlet/jni/NativeShellException. Returns with
 * the exception pending; aborts if the class or its constructor is missing.
 * Leaves no local reference behind (the pending exception holds itself), so
 * native code may raise and clear any number of times in one native call.
 * When env is null it makes no JNI call and looks nothing up: it sets errno
 * to errnum and returns, which is how every function below reports a
 * failure to a caller with a null env.
 */
TAVIN_EXPORT void tavin_throw(JNIEnv *env, int errnum, const char *clazz);

/* ---- Logging ------------------------------------------------------------- */

/*
 * printf-style logging into ShellManager's static method of the same name.
 * Before init, the formatted text goes to standard error exactly as it is.
 * After init, it goes to Java; when that cannot be done (the class or method
 * is missing, or a Java exception is pending) it becomes one labelled and
 * dated line on standard error instead. A fatal message always gets that
 * line as well. The text is cut to 2047 bytes. None of these ends the
 * process; a thread the VM does not know makes them abort. A message leaves
 * no local reference behind, so native code may log any number of times in
 * one native call, or on a thread that never returns to Java.
 */
TAVIN_EXPORT void tavin_debug(const char *message, ...) TAVIN_PRINTF(1, 2);
TAVIN_EXPORT void tavin_info(const char *message, ...) TAVIN_PRINTF(1, 2);
TAVIN_EXPORT void tavin_warn(const char *message, ...) TAVIN_PRINTF(1, 2);
TAVIN_EXPORT void tavin_error(const char *message, ...) TAVIN_PRINTF(1, 2);
TAVIN_EXPORT void tavin_fatal(const char *message, ...) TAVIN_PRINTF(1, 2);

/* ---- Process and terminal primitives ------------------------------------- */

/*
 * Starts args[0] (a path; PATH is not searched) with the argument vector
 * args, ended by a null pointer, its standard input the read end of a new
 * pipe. On success returns 0 and stores the child's id and the write end,
 * which the caller owns, through ret_pid and ret_fd. When the pipe or the
 * child cannot be made, returns 1 with a NativeShellException pending, leaves
 * both out-parameters untouched and nothing open. A program that cannot be
 * executed still counts as started: its child reports on standard error and
 * exits with status 1. The same launch as tavin_launch with
 * TAVIN_LAUNCH_PIPED alone, a null ret_fd refused alike; nothing is retried
 * after EINTR.
 *
 * What the program receives of the host, here and from tavin_exec, and
 * nothing else: descriptors 0, 1 and 2 (the host's, or for tavin_popen the
 * pipe on 0; descriptor 0 also when the host's stdin stream is closed), the
 * environment, the signals the host ignores but SIGPIPE (every other one at
 * its default), and an empty signal mask. Every descriptor from 3 up is closed in the
 * child, close-on-exec or not, and no interposed sigaction runs there. The
 * write end is close-on-exec, so no program started later holds it.
 */
TAVIN_EXPORT int tavin_popen(JNIEnv *env, char *const *args, jlong *ret_pid, jlong *ret_fd);

/* As tavin_popen, but the child shares every standard stream of the host. */
TAVIN_EXPORT int tavin_exec(JNIEnv *env, char *const *args, jlong *ret_pid);

/*
 * As tavin_popen when piped is nonzero, else as tavin_exec, and with a pidfd
 * for the child: a close-on-exec descriptor that names that process alone,
 * even after its id has gone to another, owned by the caller. On success
 * also stores the pidfd through ret_pidfd, or -1 when none can be had (the
 * kernel has no pidfds, a filter refuses them, or no descriptor is left: the
 * child is then to be followed by its id), and through ret_fd the write end,
 * or -1 when piped is 0 (a null ret_fd with piped nonzero is refused as
 * tavin_launch refuses it). On failure as tavin_popen, the three
 * out-parameters untouched. Where the kernel can, the pidfd comes with the
 * child in the one call that starts it.
 */
TAVIN_EXPORT int tavin_start(JNIEnv *env, char *const *args, int piped, jlong *ret_pid, jlong *ret_pidfd,
                             jlong *ret_fd);

/* ---- One launch, described (TAVIN_1.1) ---------------------------------- */

/* Standard input is a new pipe whose write end comes back through ret_fd. */
#define TAVIN_LAUNCH_PIPED 1
/*
 * A child that cannot change to the directory or execute the program is
 * collected and the launch fails with the system's text for its errno;
 * without this flag that child writes "Failed to launch '<path>' (errno
 * <n>)" on standard error and exits with status 1, as from tavin_exec.
 * This holds where vfork is a plain fork too (qemu-user, valgrind): there,
 * and on a process's first reporting launch, the launch holds a
 * close-on-exec pipe until the program runs or the child has ended.
 */
#define TAVIN_LAUNCH_REPORT 2
/*
 * The program starts in a session of its own whose controlling terminal is
 * the options' terminal, a pseudo-terminal's slave end (see tavin_openpty),
 * which becomes its descriptors 0, 1 and 2. Not with TAVIN_LAUNCH_PIPED:
 * the terminal is its input. The caller keeps its own copy of the slave and
 * closes it once the launch has returned, so that the master reads end of
 * file when the program and whatever it started have let the terminal go.
 * Since TAVIN_1.2.
 */
#define TAVIN_LAUNCH_TERMINAL 4
/*
 * The program leads a new process group of its own, so that a signal sent
 * to that group (tavin_signal_group) reaches it and whatever it starts, and
 * none of this process's. On its terminal, if it shares one, it is then a
 * background job until tavin_terminal_foreground makes its group the
 * foreground one. Since TAVIN_1.3.
 */
#define TAVIN_LAUNCH_GROUP 8
/*
 * The program leads a new session, and so a new group: it has no
 * controlling terminal (with TAVIN_LAUNCH_TERMINAL, which implies this,
 * the options' terminal becomes it). Since TAVIN_1.3.
 */
#define TAVIN_LAUNCH_SESSION 16
/*
 * With TAVIN_LAUNCH_GROUP, which it implies: the program's new group
 * becomes the foreground group of the options' terminal, a descriptor of
 * this process's controlling terminal, before the program runs, as a
 * job-control shell gives a job the terminal, so that the terminal's
 * Ctrl-C and Ctrl-Z reach the program's group alone. The caller gives the
 * terminal back with tavin_terminal_foreground once the program has ended.
 * Not with TAVIN_LAUNCH_TERMINAL nor TAVIN_LAUNCH_SESSION. Since TAVIN_1.3.
 */
#define TAVIN_LAUNCH_FOREGROUND 32

/*
 * What a launch is given. size is the size of the structure the caller was
 * built with (sizeof of this one, or of an earlier and smaller one): the
 * fields after args that lie beyond it are taken as null, so that the
 * structure can grow and older callers keep working. A size below
 * TAVIN_LAUNCH_OPTIONS_MIN_SIZE is refused with EINVAL, and so is one below
 * the whole structure that ends inside a field rather than at the end of
 * one (no part of a pointer is taken); a larger one than the library knows
 * whose further bytes are not all zero is refused with E2BIG: options it
 * does not know are never silently dropped.
 */
typedef struct tavin_launch_options {
    size_t size;
    /* TAVIN_LAUNCH_PIPED or TAVIN_LAUNCH_TERMINAL, TAVIN_LAUNCH_REPORT,
       TAVIN_LAUNCH_GROUP, TAVIN_LAUNCH_SESSION, or 0 */
    int flags;
    /* The argument vector: args[0] is the program's path (PATH is not
       searched), a null pointer ends it. */
    char *const *args;
    /* Where the program starts: a path, relative to the host's current
       directory, or null for the host's current directory. A relative
       args[0] is taken in this directory. */
    const char *directory;
    /* The program's whole environment, "NAME=value" strings ended by a null
       pointer (an empty one is a null pointer alone), or null for the
       host's environment at the moment of the launch. */
    char *const *environment;
    /* With TAVIN_LAUNCH_TERMINAL, the descriptor of the terminal the program
       starts on; with TAVIN_LAUNCH_FOREGROUND, that of this process's
       controlling terminal; otherwise not read. Since TAVIN_1.2. */
    jlong terminal;
} tavin_launch_options;

/* The smallest size accepted: size, flags and args. */
#define TAVIN_LAUNCH_OPTIONS_MIN_SIZE (offsetof(tavin_launch_options, args) + sizeof(char *const *))

/*
 * What tavin_launch returns: 0 when the child was started, else one of
 * these. TAVIN_LAUNCH_FAILED: a step of the launch failed, in the host or in
 * the child before its directory (options refused, pipe, the start, the
 * child's descriptors).
 */
#define TAVIN_LAUNCH_FAILED 1
#define TAVIN_LAUNCH_NO_DIRECTORY 2 /* the child could not change to the directory (TAVIN_LAUNCH_REPORT) */
#define TAVIN_LAUNCH_NO_PROGRAM 3   /* the child could not execute the program (TAVIN_LAUNCH_REPORT) */

/*
 * Starts the program that options describe; the child receives what
 * tavin_popen says, with the options' directory and environment where they
 * are given. On success returns 0 and stores the child's id through
 * ret_pid, the write end of its pipe (the caller's, close-on-exec) or -1
 * through ret_fd when that is not null, and through ret_pidfd, when that is
 * not null, a pidfd as tavin_start gives it; when ret_pidfd is null no
 * pidfd is made. TAVIN_LAUNCH_PIPED with a null ret_fd, which would leave
 * the write end open with no owner and the child waiting for end of file
 * for ever, is refused with EINVAL before anything is made. On failure
 * returns one of the TAVIN_LAUNCH_ codes with a NativeShellException
 * pending whose message is the system's text alone (EINVAL or E2BIG for
 * refused options), stores nothing and leaves nothing open and no child
 * behind. With TAVIN_LAUNCH_REPORT every call the launch makes is retried
 * after EINTR. Nothing is allocated once the child exists: the directory
 * and the environment are used as the caller built them. Since TAVIN_1.1.
 */
TAVIN_EXPORT int tavin_launch(JNIEnv *env, const tavin_launch_options *options, jlong *ret_pid, jlong *ret_pidfd,
                              jlong *ret_fd);

/*
 * Waits for the child pid (low 32 bits) and returns its exit code, 0 to 255,
 * or 1 when it did not exit normally. Returns -1 with a NativeShellException
 * pending when waiting fails (for instance ECHILD).
 */
TAVIN_EXPORT int tavin_wait(JNIEnv *env, jlong pid);

/*
 * Writes all len bytes of buf to jfd (low 32 bits), in order. Writes nothing
 * when len is 0 or negative. On a failed write returns with a
 * java.io.IOException pending; the bytes written before it stay written.
 * Having no return value, it tells a caller with a null env of a failure by
 * errno alone, which that caller sets to 0 before the call.
 */
TAVIN_EXPORT void tavin_write(JNIEnv *env, jlong jfd, const void *buf, int len);

/*
 * Closes jfd (low 32 bits); on failure leaves a java.io.IOException pending,
 * or for a null env only errno set, as for tavin_write.
 */
TAVIN_EXPORT void tavin_close(JNIEnv *env, jlong jfd);

/*
 * Returns the column count of the terminal on standard output (0 for one
 * whose size was never set), or -1 when standard output is not a terminal.
 * Never raises.
 */
TAVIN_EXPORT int tavin_width(JNIEnv *env);

/* ---- The terminal (TAVIN_1.1) -------------------------------------------- */

/* Room for the control characters of every platform's termios (NCCS: 32 on Linux, 20 on Darwin). */
#define TAVIN_MODE_CHARS 64

/*
 * A terminal's mode, free of the platform's struct termios: the input,
 * output, control and local flag words, the input and output speeds as
 * cfgetispeed and cfgetospeed give them (codes or baud, as the platform
 * defines speed_t), and the control characters, of which the first chars
 * (the platform's NCCS) are the terminal's.
 */
typedef struct tavin_mode {
    jlong flags[4];
    jint speeds[2];
    unsigned char cc[TAVIN_MODE_CHARS];
    int chars;
} tavin_mode;

/*
 * The process's terminal: 0 when standard input is one, else a new
 * close-on-exec descriptor of /dev/tty, which the caller owns and closes.
 * Returns -1 with a NativeShellException pending when there is none (ENXIO
 * for a process without a controlling terminal). Retried after EINTR, as
 * is every terminal primitive unless it says otherwise. Since TAVIN_1.1.
 */
TAVIN_EXPORT jlong tavin_terminal(JNIEnv *env);

/* 1 when jfd (low 32 bits) is a terminal, else 0. Never raises. Since TAVIN_1.1. */
TAVIN_EXPORT int tavin_isatty(JNIEnv *env, jlong jfd);

/*
 * Reads the mode of the terminal jfd into mode. Returns 0, or -1 with a
 * NativeShellException pending (ENOTTY for a descriptor that is not a
 * terminal), mode untouched. Since TAVIN_1.1.
 */
TAVIN_EXPORT int tavin_getmode(JNIEnv *env, jlong jfd, tavin_mode *mode);

/*
 * Sets the mode of the terminal jfd: when 0 at once (TCSANOW), 1 after the
 * output written so far has gone (TCSADRAIN), 2 as 1 and with the input not
 * yet read discarded (TCSAFLUSH). What the platform's termios holds beyond
 * the fields of tavin_mode keeps its value. Returns 0, or -1 with a
 * NativeShellException pending (EINVAL for another when). Since TAVIN_1.1.
 */
TAVIN_EXPORT int tavin_setmode(JNIEnv *env, jlong jfd, int when, const tavin_mode *mode);

/*
 * Stores the rows and columns of the terminal jfd, 0 each for one whose
 * size was never set. Returns 0, or -1 with a NativeShellException pending,
 * both untouched. Since TAVIN_1.1.
 */
TAVIN_EXPORT int tavin_size(JNIEnv *env, jlong jfd, jint *rows, jint *columns);

/*
 * The platform's values of the termios names, in the order of
 * NativeTerminal.Flag and then NativeTerminal.ControlChar, -1 for a name
 * the platform lacks, then NCCS: at most capacity of them are stored in
 * values. Returns how many there are. Since TAVIN_1.1.
 */
TAVIN_EXPORT int tavin_termios_constants(jlong *values, int capacity);

/* ---- Pseudo-terminals (TAVIN_1.2) ---------------------------------------- */

/*
 * Opens a new pseudo-terminal of columns by rows (each 1 to 65535, else
 * EINVAL) in the kernel's default mode for a new terminal (cooked, echo),
 * and stores its master end and its slave end, both close-on-exec and the
 * caller's, through ret_master and ret_slave. Neither becomes this process's
 * controlling terminal: a launch with TAVIN_LAUNCH_TERMINAL gives the slave
 * to a program, and the caller closes its own copy then. Returns 0, or -1
 * with a NativeShellException pending, nothing left open and both
 * out-parameters untouched. Since TAVIN_1.2.
 */
TAVIN_EXPORT int tavin_openpty(JNIEnv *env, jint columns, jint rows, jlong *ret_master, jlong *ret_slave);

/*
 * Sets the size of the terminal jfd (a master end or any terminal), each
 * 1 to 65535 else EINVAL; the program's foreground group then gets SIGWINCH
 * from the kernel when the size changed. Returns 0, or -1 with a
 * NativeShellException pending. Retried after EINTR. Since TAVIN_1.2.
 */
TAVIN_EXPORT int tavin_resize(JNIEnv *env, jlong jfd, jint columns, jint rows);

/*
 * Reads at most len bytes of what the program on a pseudo-terminal wrote,
 * from its master end jfd. With wait nonzero it waits until there is some;
 * with wait 0 it returns -2 when there is none at once. Returns their
 * number; 0 at the end: once every slave has been closed and everything
 * written before has been read (the EIO of a hung-up master is that end, not
 * a failure), or at once when wake (a descriptor, or -1 for none) has hung
 * up or reads end of file, which is how another thread ends a read in
 * progress. -2 also when wake has a byte to read, which it takes: another
 * thread's sign that something changed (the program ended, say), to be
 * looked at before reading on. -1 with a java.io.IOException pending when
 * the read fails. With len 0 or less, 0 without a read. Retried after EINTR.
 *
 * Where the system discards what a master still holds once the last slave
 * is closed (macOS), the caller keeps a slave of its own open until the
 * program has ended, reads with wait 0 until -2, then closes that slave and
 * reads on to the end (tavin_terminal_keeps_slave tells where).
 * Since TAVIN_1.2.
 */
TAVIN_EXPORT int tavin_read_terminal(JNIEnv *env, jlong jfd, jlong wake, void *buf, int len, int wait);

/*
 * 1 where a caller should keep a slave of its own until the program on the
 * terminal has ended, so that nothing it wrote is lost (see
 * tavin_read_terminal), else 0. Since TAVIN_1.2.
 */
TAVIN_EXPORT int tavin_terminal_keeps_slave(void);

/* ---- Following children -------------------------------------------------- */

/*
 * Tells without collecting it whether the child has ended: by pidfd when
 * pidfd is not negative, else by pid (each by its low 32 bits). With block
 * nonzero it waits for the end. Returns 1 once ended, 0 while it runs (only
 * when block is 0), -1 with a NativeShellException pending when waiting
 * fails (ECHILD for a child collected elsewhere). Retried after EINTR.
 */
TAVIN_EXPORT int tavin_exited(JNIEnv *env, jlong pid, jlong pidfd, int block);

/*
 * Collects the child, named as for tavin_exited, waiting for its end.
 * Returns its exit code, 0 to 255, or 256 plus the signal number for a
 * child ended by a signal; -1 with a NativeShellException pending when
 * collecting fails. Not retried after EINTR.
 */
TAVIN_EXPORT int tavin_collect(JNIEnv *env, jlong pid, jlong pidfd);

/*
 * Sends sig to the child: through its pidfd when pidfd is not negative,
 * which can never reach another process, else to the id. Returns 0, or -1
 * with a NativeShellException pending (ESRCH once a pidfd's process has
 * been collected).
 */
TAVIN_EXPORT int tavin_signal(JNIEnv *env, jlong pid, jlong pidfd, int sig);

/*
 * The number this platform gives the signal that name names, as kill -l
 * names it, without the SIG prefix: "TERM", "USR1" (10 on Linux, 30 on
 * macOS), "WINCH", "RTMIN+3" where the system has real-time signals. -1
 * for a name it does not have, or a null name. Never raises.
 * Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_signal_number(const char *name);

/*
 * Sends sig to every process of the process group pgid (low 32 bits), as
 * killpg does. The caller makes sure that the group is still the one it
 * means: a group whose leader it has not collected yet, for one. Returns 0,
 * or -1 with a NativeShellException pending (ESRCH for a group that has no
 * process left). Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_signal_group(JNIEnv *env, jlong pgid, int sig);

/*
 * Makes pgid (low 32 bits; 0 or less for this process's own group) the
 * foreground group of the terminal jfd, this process's controlling one,
 * as tcsetpgrp does, but from a background group too: SIGTTOU, which
 * would stop this whole process then, is held in the calling thread for
 * the call. Returns 0, or -1 with a NativeShellException pending (ENOTTY
 * for a terminal that is not this process's). Retried after EINTR.
 * Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_terminal_foreground(JNIEnv *env, jlong jfd, jlong pgid);

/*
 * 1 when this process's group is the foreground group of the terminal
 * jfd, 0 when another group is, -1 with a NativeShellException pending
 * when the terminal has none to tell (ENOTTY for a terminal that is not
 * this process's). Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_is_foreground(JNIEnv *env, jlong jfd);

/*
 * The terminal's signals, for a caller that runs its own actions for them
 * on a thread of its own: SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN and SIGTTOU,
 * no other. tavin_signal_pipe gives the read end of the pipe their numbers
 * come through (made on the first call, close-on-exec, the same for the
 * process's life, never to be closed by the caller), or -1 with a
 * NativeShellException pending. Since TAVIN_1.3.
 */
TAVIN_EXPORT jlong tavin_signal_pipe(JNIEnv *env);

/*
 * Starts (catching nonzero) or stops catching sig, one of the five. Its
 * handler marks the signal, writes its number into the pipe once until
 * tavin_signal_next takes it (a burst is one number), and then calls the
 * handler that was installed before, if any. Stopping puts that one back,
 * unless another handler was installed over this one since, which then
 * stays. Returns 0, or -1 with a NativeShellException pending (EINVAL for
 * another signal, EBADF before tavin_signal_pipe). Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_signal_catch(JNIEnv *env, int sig, int catching);

/*
 * Blocks until a caught signal's number comes through the pipe jfd, takes
 * its mark, so that the next one of it writes again, and returns it; -1
 * with a NativeShellException pending when the read fails. Retried after
 * EINTR. Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_signal_next(JNIEnv *env, jlong jfd);

/*
 * For SIGTSTP, SIGTTIN or SIGTTOU, once its actions have run: stops the
 * process as the signal would have without the handler (the default
 * action, raised on this thread), unless a handler installed before decided
 * for it or it was ignored; returns once the process is continued, the
 * handler in place again. Returns 0, or -1 with a NativeShellException
 * pending (EINVAL for another signal). Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_signal_stop(JNIEnv *env, int sig);

/*
 * Makes a tavin_signal_next waiting on the pipe, or the next one, return 0,
 * the number of no signal: so a reader is told to end. Returns 0, or -1
 * with a NativeShellException pending (EBADF before tavin_signal_pipe).
 * Since TAVIN_1.3.
 */
TAVIN_EXPORT int tavin_signal_wake(JNIEnv *env);

/*
 * Opens a close-on-exec epoll descriptor for tavin_watch and tavin_ready.
 * Returns it, or -1 with a NativeShellException pending (ENOSYS where there
 * is no epoll).
 */
TAVIN_EXPORT jlong tavin_watcher(JNIEnv *env);

/*
 * Adds pidfd to watcher, to be reported once, with token, when its process
 * ends. Closing the pidfd takes it out again. Returns 0, or -1 with a
 * NativeShellException pending.
 */
TAVIN_EXPORT int tavin_watch(JNIEnv *env, jlong watcher, jlong pidfd, jlong token);

/*
 * Blocks until at least one watched process has ended and stores the tokens
 * of at most capacity (and at most 64) of them in tokens. Returns their
 * number, or -1 with a NativeShellException pending. Retried after EINTR.
 */
TAVIN_EXPORT int tavin_ready(JNIEnv *env, jlong watcher, jlong *tokens, int capacity);

/*
 * Makes a tavin_ready on watcher that waits, or the next one, return the
 * token 0: a descriptor that is readable at once is added to the watcher
 * with that token. Returns that descriptor, for the caller to close once
 * the wait has returned, or -1 with a NativeShellException pending (ENOSYS
 * where there is no epoll). Since TAVIN_1.3.
 */
TAVIN_EXPORT jlong tavin_wake(JNIEnv *env, jlong watcher);

/*
 * Entering (nonzero) or leaving (0) a run of a program in the foreground.
 * The first entry sets SIGINT's and SIGQUIT's actions aside and installs a
 * handler that does nothing over each one the host does not ignore, so that
 * the terminal's signals reach the program and not this process; the last
 * leave puts the saved actions back. A caught signal is reset to its default
 * in every child and an ignored one inherited, so the program gets either as
 * the host had it before, as from system(3). Counted under a lock, so runs may overlap on any
 * threads; a leave without an entry does nothing. Returns 0, or -1 with a
 * NativeShellException pending when sigaction fails (then nothing changed).
 */
TAVIN_EXPORT int tavin_foreground(JNIEnv *env, int entering);

/*
 * Waits at most millis milliseconds for the process of pidfd to end.
 * Returns 1 once it has ended, 0 when it still runs (also after EINTR), -1
 * with a NativeShellException pending when poll fails.
 */
TAVIN_EXPORT int tavin_ended_within(JNIEnv *env, jlong pidfd, int millis);

#ifdef __cplusplus
}
#endif

#endif /* TAVIN_H */
