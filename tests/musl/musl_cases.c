/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The launch, stream and terminal cases that need no JVM, run against a copy
 * of the library built for musl, in a program built for musl: no musl JVM is
 * at hand, and every C entry takes a null env, with which it raises nothing
 * and reports a failure by its result and errno alone. The programs the cases
 * start are this machine's /bin/sh and its tools (under qemu-user the host
 * runs them itself). Prints a line per case, then "N passed, N failed";
 * exits 1 when a case failed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "tavin.h"

/* Each case returns NULL when it holds, else what went wrong. */
typedef const char *(*case_fn)(void);

/* The reason a failed case gives lives in this one buffer, so it stays valid after the case
   returns, but the next CHECK that fails overwrites it. main prints it before it runs another
   case. A longer reason is cut to 255 characters. */
static char failure[256];

/* Returns from the function it stands in, so a failing check skips whatever cleanup comes after
   it. Several cases therefore keep their results in variables, close what they opened, and only
   then check. The message arguments are evaluated only on failure and after the condition, so
   strerror(errno) shows the errno that is current at that moment. */
#define CHECK(cond, ...)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            snprintf(failure, sizeof failure, __VA_ARGS__);                                                            \
            return failure;                                                                                            \
        }                                                                                                              \
    } while (0)

/* The code 7 comes from the child's standard input and not from its command line, so it can return
   only if the pipe carried it. */
static const char *popen_feeds_the_child_its_exit_code(void) {
    char *args[] = {"/bin/sh", "-c", "read n; exit $n", NULL};
    jlong pid = 0;
    jlong fd = -1;
    CHECK(tavin_popen(NULL, args, &pid, &fd) == 0, "popen failed: %s", strerror(errno));
    /* Two bytes: the newline completes the shell's read, which sets n to 7 without waiting for end
       of file. */
    tavin_write(NULL, fd, "7\n", 2);
    tavin_close(NULL, fd);
    const int code = tavin_wait(NULL, pid);
    CHECK(code == 7, "exit code %d, not 7", code);
    return NULL;
}

static const char *exec_gives_the_exit_code(void) {
    char *args[] = {"/bin/sh", "-c", "exit 3", NULL};
    jlong pid = 0;
    CHECK(tavin_exec(NULL, args, &pid) == 0, "exec failed: %s", strerror(errno));
    const int code = tavin_wait(NULL, pid);
    CHECK(code == 3, "exit code %d, not 3", code);
    return NULL;
}

/* Two shells kill themselves ($$ is their own id) and are collected in two ways. tavin_wait must
   give 1 for SIGKILL. tavin_collect must give 256 + 15 = 271 for SIGTERM, which lies beyond the
   exit codes 0 to 255 and so cannot be mistaken for one. */
static const char *a_child_ended_by_a_signal_waits_as_1_and_collects_as_256_plus_it(void) {
    char *args[] = {"/bin/sh", "-c", "kill -KILL $$", NULL};
    jlong pid = 0;
    CHECK(tavin_exec(NULL, args, &pid) == 0, "exec failed: %s", strerror(errno));
    int code = tavin_wait(NULL, pid);
    CHECK(code == 1, "tavin_wait gave %d, not 1", code);
    char *term[] = {"/bin/sh", "-c", "kill -TERM $$", NULL};
    jlong pidfd = -1;
    jlong fd = -1;
    CHECK(tavin_start(NULL, term, 0, &pid, &pidfd, &fd) == 0, "start failed: %s", strerror(errno));
    /* Flags of 0 ask for no pipe, so there must be no write end for the caller to own and close. */
    CHECK(fd == -1, "an unpiped start gave the write end %lld", (long long)fd);
    /* Seeing the end must not use it up: tavin_collect still has to find the status afterwards. */
    CHECK(tavin_exited(NULL, pid, pidfd, 1) == 1, "not ended: %s", strerror(errno));
    code = tavin_collect(NULL, pid, pidfd);
    /* The pidfd belongs to the caller even after the child is collected. A negative one means
       there is nothing to close. */
    if (pidfd >= 0) {
        close((int)pidfd);
    }
    CHECK(code == 256 + SIGTERM, "tavin_collect gave %d, not %d", code, 256 + SIGTERM);
    return NULL;
}

/* 1 << 20 is 1048576 bytes, far above the 64 KiB a Linux pipe holds by default, so the write can
   finish only while wc is draining the pipe. The zero bytes count like others in wc -c. */
static const char *a_mebibyte_reaches_the_child_whole(void) {
    enum { size = 1 << 20 };
    char *args[] = {"/bin/sh", "-c", "n=$(wc -c); [ $n -eq 1048576 ]", NULL};
    char *bytes = calloc(size, 1);
    CHECK(bytes != NULL, "no memory");
    jlong pid = 0;
    jlong fd = -1;
    const int started = tavin_popen(NULL, args, &pid, &fd);
    if (started == 0) {
        /* The write's outcome is read from errno alone, so an old value must not pass for a
           failure of this call. */
        errno = 0;
        tavin_write(NULL, fd, bytes, size);
    }
    /* Taken at once, because the close and the wait below may change errno before the check
       reports it. */
    const int written = errno;
    free(bytes);
    CHECK(started == 0, "popen failed: %s", strerror(errno));
    /* wc counts until end of file, which comes only when the write end is closed. Without this the
       child would not finish and the wait below would block. */
    tavin_close(NULL, fd);
    const int code = tavin_wait(NULL, pid);
    CHECK(written == 0, "the write failed: %s", strerror(written));
    CHECK(code == 0, "the child counted other than 1048576 bytes (exit %d)", code);
    return NULL;
}

static const char *a_launch_takes_its_directory_and_whole_environment(void) {
    /* ${HOME+set} expands to nothing only when HOME is unset, so the last test fails if the
       runner's own HOME leaks in beside the one variable given. */
    char *args[] = {"/bin/sh", "-c", "[ \"$(pwd -P)\" = / ] && [ \"$WANT\" = yes ] && [ -z \"${HOME+set}\" ]", NULL};
    char *environment[] = {"WANT=yes", NULL};
    /* The first member states the size of the structure itself; a size of 1 is refused in a later
       case. */
    tavin_launch_options options = {sizeof options, 0, args, "/", environment, 0};
    jlong pid = 0;
    /* With no pipe asked for, the launch takes null for the out-parameters the caller does not
       want. */
    CHECK(tavin_launch(NULL, &options, &pid, NULL, NULL) == 0, "launch failed: %s", strerror(errno));
    const int code = tavin_wait(NULL, pid);
    CHECK(code == 0, "the child saw another directory or environment (exit %d)", code);
    return NULL;
}

/* What a refused or failed launch must leave: its code, errno, and the out-parameters untouched. */
static const char *refused(const tavin_launch_options *options, jlong *fd, int wanted, int wanted_errno) {
    /* A value no launch is likely to store, so that a write to the out-parameter shows. */
    jlong pid = 12345;
    errno = 0;
    const int result = tavin_launch(NULL, options, &pid, NULL, fd);
    /* Saved before the checks, whose formatting calls may change errno. */
    const int error = errno;
    CHECK(result == wanted, "result %d, not %d", result, wanted);
    CHECK(error == wanted_errno, "errno %d (%s), not %d", error, strerror(error), wanted_errno);
    CHECK(pid == 12345, "the id was stored: %lld", (long long)pid);
    return NULL;
}

/* Both failures carry ENOENT, so only the result tells a missing program from a missing directory.
   The second launch names a shell that exists, which leaves the directory as its one cause of
   failure. */
static const char *a_reporting_launch_fails_with_the_childs_errno(void) {
    char *missing[] = {"/nonexistent/program", NULL};
    tavin_launch_options no_program = {sizeof no_program, TAVIN_LAUNCH_REPORT, missing, NULL, NULL, 0};
    const char *why = refused(&no_program, NULL, TAVIN_LAUNCH_NO_PROGRAM, ENOENT);
    if (why != NULL) {
        /* The reason points into the shared buffer, so it goes back before a second failing check
           could replace it. */
        return why;
    }
    char *shell[] = {"/bin/sh", "-c", "exit 0", NULL};
    tavin_launch_options no_directory = {sizeof no_directory, TAVIN_LAUNCH_REPORT, shell, "/nonexistent", NULL, 0};
    return refused(&no_directory, NULL, TAVIN_LAUNCH_NO_DIRECTORY, ENOENT);
}

static const char *options_it_cannot_take_are_refused_before_anything_starts(void) {
    char *shell[] = {"/bin/sh", "-c", "exit 0", NULL};
    /* A stated size of 1 is smaller than the structure, and is refused with EINVAL although the
       program itself could run. */
    tavin_launch_options small = {1, 0, shell, NULL, NULL, 0};
    const char *why = refused(&small, NULL, TAVIN_LAUNCH_FAILED, EINVAL);
    if (why != NULL) {
        return why;
    }
    /* A pipe whose write end would have no owner. */
    tavin_launch_options piped = {sizeof piped, TAVIN_LAUNCH_PIPED, shell, NULL, NULL, 0};
    /* The null passed here becomes the launch's write-end parameter, which TAVIN_LAUNCH_PIPED
       needs. */
    return refused(&piped, NULL, TAVIN_LAUNCH_FAILED, EINVAL);
}

/* Process 1 exists but was not started by this program, so the wait must fail at once and not
   block. errno is cleared first so that an ECHILD from earlier cannot satisfy the check. */
static const char *waiting_for_a_process_that_is_no_child_fails_with_echild(void) {
    errno = 0;
    const int code = tavin_wait(NULL, 1);
    CHECK(code == -1 && errno == ECHILD, "gave %d, errno %d (%s)", code, errno, strerror(errno));
    return NULL;
}

/* The number was valid a moment ago and nothing opens a descriptor in between, so it stays free
   for both calls. errno is cleared before each one, or the EBADF of the write could stand in for
   that of the close. */
static const char *writing_to_or_closing_a_closed_descriptor_fails_with_ebadf(void) {
    int ends[2];
    CHECK(pipe(ends) == 0, "pipe: %s", strerror(errno));
    close(ends[0]);
    close(ends[1]);
    errno = 0;
    tavin_write(NULL, ends[1], "x", 1);
    CHECK(errno == EBADF, "write: errno %d (%s)", errno, strerror(errno));
    errno = 0;
    tavin_close(NULL, ends[1]);
    CHECK(errno == EBADF, "close: errno %d (%s)", errno, strerror(errno));
    return NULL;
}

static const char *the_child_gets_no_descriptor_above_2(void) {
    /* Not close-on-exec: the launch itself must close it in the child. */
    const int fd = open("/dev/null", O_RDONLY);
    /* Fails when open failed, and also when a standard descriptor was closed and open took its
       number, which would make the test below meaningless. */
    CHECK(fd > 2, "open: %s", strerror(errno));
    char test[64];
    /* The shell looks for the same number in its own table: for descriptor 3 the command is [ ! -e
       /proc/self/fd/3 ], which exits 0 only if 3 is closed there. */
    snprintf(test, sizeof test, "[ ! -e /proc/self/fd/%d ]", fd);
    char *args[] = {"/bin/sh", "-c", test, NULL};
    jlong pid = 0;
    const int started = tavin_exec(NULL, args, &pid);
    /* Closed only after the launch, since closing it earlier would leave nothing for the child to
       inherit. */
    close(fd);
    CHECK(started == 0, "exec failed: %s", strerror(errno));
    const int code = tavin_wait(NULL, pid);
    CHECK(code == 0, "descriptor %d was open in the child", fd);
    return NULL;
}

static const char *the_width_of_an_output_that_is_no_terminal_is_minus_1(void) {
    int ends[2];
    CHECK(pipe(ends) == 0, "pipe: %s", strerror(errno));
    /* Lines still buffered must reach the real output; after the dup2 they would go into the pipe. */
    fflush(stdout);
    const int saved = dup(1);
    dup2(ends[1], 1);
    const int width = tavin_width(NULL);
    /* Put back before the check, because main reports the case on this same descriptor. */
    dup2(saved, 1);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    CHECK(width == -1, "width %d", width);
    return NULL;
}

/* The order of the arguments differs: tavin_openpty and tavin_resize take columns first,
   tavin_size gives rows first. So 100, 30 reads back as rows 30, columns 100. The resize goes
   through the master and is read from the slave, as both ends share one size. */
static const char *a_pseudo_terminal_has_the_size_it_was_given_and_resized_to(void) {
    jlong master = -1;
    jlong slave = -1;
    CHECK(tavin_openpty(NULL, 100, 30, &master, &slave) == 0, "openpty: %s", strerror(errno));
    jint rows = 0;
    jint columns = 0;
    const int read_size = tavin_size(NULL, slave, &rows, &columns);
    const int resized = tavin_resize(NULL, master, 120, 40);
    jint rows_after = 0;
    jint columns_after = 0;
    tavin_size(NULL, slave, &rows_after, &columns_after);
    const int terminal = tavin_isatty(NULL, master);
    close((int)master);
    close((int)slave);
    CHECK(read_size == 0 && rows == 30 && columns == 100, "size %d by %d", (int)columns, (int)rows);
    CHECK(resized == 0 && rows_after == 40 && columns_after == 120, "resized to %d by %d", (int)columns_after,
          (int)rows_after);
    CHECK(terminal == 1, "the master end is no terminal");
    return NULL;
}

static const char *a_bad_size_or_a_non_terminal_is_refused(void) {
    /* 77 is a mark to find again: a refused call must leave both descriptors as they were. */
    jlong master = 77;
    jlong slave = 77;
    errno = 0;
    CHECK(tavin_openpty(NULL, 0, 24, &master, &slave) == -1 && errno == EINVAL, "openpty of 0 columns: errno %d",
          errno);
    CHECK(master == 77 && slave == 77, "the out-parameters were written");
    int ends[2];
    CHECK(pipe(ends) == 0, "pipe: %s", strerror(errno));
    tavin_mode mode;
    errno = 0;
    const int got = tavin_getmode(NULL, ends[0], &mode);
    /* Saved before tavin_isatty and the closes, which may set errno themselves. */
    const int error = errno;
    const int terminal = tavin_isatty(NULL, ends[0]);
    close(ends[0]);
    close(ends[1]);
    CHECK(got == -1 && error == ENOTTY, "getmode of a pipe: %d, errno %d", got, error);
    CHECK(terminal == 0, "a pipe taken for a terminal");
    return NULL;
}

static const char *a_mode_set_reads_back(void) {
    jlong master = -1;
    jlong slave = -1;
    CHECK(tavin_openpty(NULL, 80, 24, &master, &slave) == 0, "openpty: %s", strerror(errno));
    tavin_mode mode;
    tavin_mode back;
    int ok = tavin_getmode(NULL, slave, &mode) == 0;
    const int echoed = (mode.flags[3] & ECHO) != 0;
    /* flags[3] holds the local flags. The mask is as wide as a jlong, so it clears two bits and
       keeps the others as they were read. */
    mode.flags[3] &= ~(jlong)(ECHO | ICANON);
    /* VMIN takes effect once ICANON is off, so the two changes belong together. */
    mode.cc[VMIN] = 3;
    /* Stops at the first call that fails, so back is filled only when ok holds. That is why ok is
       checked before anything is read from back. */
    ok = ok && tavin_setmode(NULL, slave, 0, &mode) == 0 && tavin_getmode(NULL, slave, &back) == 0;
    close((int)master);
    close((int)slave);
    CHECK(ok, "a mode call failed: %s", strerror(errno));
    CHECK(echoed, "a new terminal does not echo");
    CHECK((back.flags[3] & (ECHO | ICANON)) == 0 && back.cc[VMIN] == 3, "read back: lflag %#llx, VMIN %d",
          (unsigned long long)back.flags[3], back.cc[VMIN]);
    return NULL;
}

/* stty prints rows before columns, so a terminal opened with 90 columns and 20 rows must show "20
   90". The shell exits with 5 only if its standard input is a terminal. */
static const char *a_program_on_a_pseudo_terminal_sees_its_size_and_every_byte_is_read(void) {
    jlong master = -1;
    jlong slave = -1;
    CHECK(tavin_openpty(NULL, 90, 20, &master, &slave) == 0, "openpty: %s", strerror(errno));
    char *args[] = {"/bin/sh", "-c", "stty size; [ -t 0 ] && exit 5", NULL};
    tavin_launch_options options = {sizeof options, TAVIN_LAUNCH_TERMINAL, args, NULL, NULL, slave};
    jlong pid = 0;
    const int started = tavin_launch(NULL, &options, &pid, NULL, NULL);
    /* The child has its own copy. While this one stayed open, the master would not see the
       terminal hang up and the loop below would wait forever after the child ended. */
    close((int)slave);
    if (started != 0) {
        close((int)master);
    }
    CHECK(started == 0, "launch failed: %s", strerror(errno));
    char text[256] = {0};
    size_t length = 0;
    int got;
    /* Asks for at most 255 bytes in total, so the last byte of text stays zero and strstr finds an
       end. The loop runs until the child's side is closed, which must be reported as 0 and not as
       an error. */
    while ((got = tavin_read_terminal(NULL, master, -1, text + length, (int)(sizeof text - 1 - length), 1)) > 0) {
        length += (size_t)got;
    }
    close((int)master);
    const int code = tavin_wait(NULL, pid);
    CHECK(got == 0, "the read ended with %d: %s", got, strerror(errno));
    /* Cut to 200 characters so that the reason fits the buffer CHECK writes into. */
    CHECK(strstr(text, "20 90") != NULL, "it wrote \"%.200s\"", text);
    CHECK(code == 5, "exit code %d, not 5: standard input was no terminal", code);
    return NULL;
}

static const char *the_foreground_sets_sigint_aside_and_puts_it_back(void) {
    struct sigaction before;
    struct sigaction during;
    struct sigaction after;
    /* With a null new action, sigaction only reports the current one. */
    sigaction(SIGINT, NULL, &before);
    CHECK(tavin_foreground(NULL, 1) == 0, "entering: %s", strerror(errno));
    sigaction(SIGINT, NULL, &during);
    CHECK(tavin_foreground(NULL, 0) == 0, "leaving: %s", strerror(errno));
    sigaction(SIGINT, NULL, &after);
    /* The handlers are compared only after the foreground has been left, so a wrong one does not
       leave SIGINT set aside for the cases that follow. */
    CHECK(before.sa_handler == SIG_DFL, "SIGINT was not at its default to begin with");
    CHECK(during.sa_handler != SIG_DFL && during.sa_handler != SIG_IGN, "no handler over SIGINT in the foreground");
    CHECK(after.sa_handler == SIG_DFL, "SIGINT not put back");
    return NULL;
}

static const char *a_watcher_reports_the_end_of_a_child_by_its_pidfd(void) {
    char *args[] = {"/bin/sh", "-c", "exit 4", NULL};
    jlong pid = 0;
    jlong pidfd = -1;
    const jlong watcher = tavin_watcher(NULL);
    CHECK(watcher >= 0, "watcher: %s", strerror(errno));
    const int started = tavin_start(NULL, args, 0, &pid, &pidfd, NULL);
    jlong token = 0;
    /* Each step runs only if those it needs succeeded, and gives -1 otherwise. The checks at the
       end follow the same order, so the first one to fail names the step that went wrong. */
    const int watched = started == 0 && pidfd >= 0 ? tavin_watch(NULL, watcher, pidfd, 42) : -1;
    const int ready = watched == 0 ? tavin_ready(NULL, watcher, &token, 1) : -1;
    /* The limit is in milliseconds. Neither this nor tavin_ready may use up the status that
       tavin_collect reads next. */
    const int ended = watched == 0 ? tavin_ended_within(NULL, pidfd, 10000) : -1;
    /* Collected even when watching failed, so that no zombie is left to the later cases. */
    const int code = started == 0 ? tavin_collect(NULL, pid, pidfd) : -1;
    if (pidfd >= 0) {
        close((int)pidfd);
    }
    close((int)watcher);
    CHECK(started == 0, "start failed: %s", strerror(errno));
    CHECK(pidfd >= 0, "no pidfd for the child");
    CHECK(ready == 1 && token == 42, "ready gave %d, token %lld", ready, (long long)token);
    CHECK(ended == 1, "not ended within 10 s: %d", ended);
    CHECK(code == 4, "exit code %d, not 4", code);
    return NULL;
}

/* A case runs only if it is listed here, in this order. The macro makes the printed name from the
   function's own name, so the two cannot differ. */
static const struct {
    const char *name;
    case_fn run;
} cases[] = {
#define CASE(fn)                                                                                                       \
    { #fn, fn }
    CASE(popen_feeds_the_child_its_exit_code),
    CASE(exec_gives_the_exit_code),
    CASE(a_child_ended_by_a_signal_waits_as_1_and_collects_as_256_plus_it),
    CASE(a_mebibyte_reaches_the_child_whole),
    CASE(a_launch_takes_its_directory_and_whole_environment),
    CASE(a_reporting_launch_fails_with_the_childs_errno),
    CASE(options_it_cannot_take_are_refused_before_anything_starts),
    CASE(waiting_for_a_process_that_is_no_child_fails_with_echild),
    CASE(writing_to_or_closing_a_closed_descriptor_fails_with_ebadf),
    CASE(the_child_gets_no_descriptor_above_2),
    CASE(the_width_of_an_output_that_is_no_terminal_is_minus_1),
    CASE(a_pseudo_terminal_has_the_size_it_was_given_and_resized_to),
    CASE(a_bad_size_or_a_non_terminal_is_refused),
    CASE(a_mode_set_reads_back),
    CASE(a_program_on_a_pseudo_terminal_sees_its_size_and_every_byte_is_read),
    CASE(the_foreground_sets_sigint_aside_and_puts_it_back),
    CASE(a_watcher_reports_the_end_of_a_child_by_its_pidfd),
#undef CASE
};

/* The cases share one process, so descriptors, children or signal handlers that one leaves behind
   are there for the next. */
int main(void) {
    int passed = 0;
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
        const char *why = cases[i].run();
        if (why == NULL) {
            printf("ok %s\n", cases[i].name);
            passed++;
        } else {
            printf("FAILED %s: %s\n", cases[i].name, why);
            failed++;
        }
        /* Written out after each case, so the results so far survive if a later case crashes or
           hangs. */
        fflush(stdout);
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
