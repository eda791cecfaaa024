// SPDX-License-Identifier: Apache-2.0
/*
 * Terminal primitives: which terminal is the process's, its modes and its
 * size, and the ShellManager entries that forward to them.
 *
 * Only the calls and names of POSIX <termios.h> and the TIOCGWINSZ ioctl
 * are used, so that every system whose headers declare them builds these
 * same lines with its own struct termios. No layout of that struct leaves
 * this file: a mode reaches Java as four flag words, the control characters
 * one byte each and the two speeds, with the platform's values of the flag
 * and index names given once in the same order as NativeTerminal's enums.
 *
 * Every call is retried after EINTR. A shell switches modes while the user
 * may be pressing Ctrl-C, and a switch that a signal broke off would leave
 * the terminal in neither the mode it was in nor the one asked for.
 */
#include <errno.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "org_orlet_jni_ShellManager.h"
#include "tavin.h"
#include "tavin_util.hpp"

namespace {

static_assert(NCCS <= TAVIN_MODE_CHARS, "the platform's control characters fit a tavin_mode");

/* A name the platform's termios.h does not define: -1, never a bit or an index. */
constexpr jlong absent = -1;

/*
 * The platform's values in the order of NativeTerminal.Flag and then
 * NativeTerminal.ControlChar, and NCCS last: those two lists and this one
 * change together.
 * Flags by the word they belong to (input, output, control, local). The
 * names POSIX requires stand as they are; any other is looked for, and a
 * platform without it (Linux has no ALTWERASE, Darwin no IUCLC) says so.
 */
constexpr jlong constants[] = {
    /* input */
    IGNBRK,
    BRKINT,
    IGNPAR,
    PARMRK,
    INPCK,
    ISTRIP,
    INLCR,
    IGNCR,
    ICRNL,
#ifdef IUCLC
    IUCLC,
#else
    absent,
#endif
    IXON,
    IXANY,
    IXOFF,
#ifdef IMAXBEL
    IMAXBEL,
#else
    absent,
#endif
#ifdef IUTF8
    IUTF8,
#else
    absent,
#endif
    /* output */
    OPOST,
#ifdef OLCUC
    OLCUC,
#else
    absent,
#endif
    ONLCR,
    OCRNL,
    ONOCR,
    ONLRET,
#ifdef OFILL
    OFILL,
#else
    absent,
#endif
#ifdef OFDEL
    OFDEL,
#else
    absent,
#endif
#ifdef NLDLY
    NLDLY,
#else
    absent,
#endif
#ifdef CRDLY
    CRDLY,
#else
    absent,
#endif
#ifdef TABDLY
    TABDLY,
#else
    absent,
#endif
#ifdef BSDLY
    BSDLY,
#else
    absent,
#endif
#ifdef VTDLY
    VTDLY,
#else
    absent,
#endif
#ifdef FFDLY
    FFDLY,
#else
    absent,
#endif
#ifdef OXTABS
    OXTABS,
#else
    absent,
#endif
#ifdef ONOEOT
    ONOEOT,
#else
    absent,
#endif
    /* control */
    CSIZE,
    CS5,
    CS6,
    CS7,
    CS8,
    CSTOPB,
    CREAD,
    PARENB,
    PARODD,
    HUPCL,
    CLOCAL,
#ifdef CRTSCTS
    CRTSCTS,
#else
    absent,
#endif
#ifdef CIGNORE
    CIGNORE,
#else
    absent,
#endif
#ifdef CCTS_OFLOW
    CCTS_OFLOW,
#else
    absent,
#endif
#ifdef CRTS_IFLOW
    CRTS_IFLOW,
#else
    absent,
#endif
#ifdef CDTR_IFLOW
    CDTR_IFLOW,
#else
    absent,
#endif
#ifdef CDSR_OFLOW
    CDSR_OFLOW,
#else
    absent,
#endif
#ifdef CCAR_OFLOW
    CCAR_OFLOW,
#else
    absent,
#endif
    /* local */
    ISIG,
    ICANON,
#ifdef XCASE
    XCASE,
#else
    absent,
#endif
    ECHO,
    ECHOE,
    ECHOK,
    ECHONL,
    NOFLSH,
    TOSTOP,
#ifdef ECHOCTL
    ECHOCTL,
#else
    absent,
#endif
#ifdef ECHOPRT
    ECHOPRT,
#else
    absent,
#endif
#ifdef ECHOKE
    ECHOKE,
#else
    absent,
#endif
#ifdef FLUSHO
    FLUSHO,
#else
    absent,
#endif
#ifdef PENDIN
    PENDIN,
#else
    absent,
#endif
    IEXTEN,
#ifdef EXTPROC
    EXTPROC,
#else
    absent,
#endif
#ifdef ALTWERASE
    ALTWERASE,
#else
    absent,
#endif
#ifdef NOKERNINFO
    NOKERNINFO,
#else
    absent,
#endif
    /* control characters: their indexes in c_cc */
    VEOF,
    VEOL,
#ifdef VEOL2
    VEOL2,
#else
    absent,
#endif
    VERASE,
#ifdef VWERASE
    VWERASE,
#else
    absent,
#endif
    VKILL,
#ifdef VREPRINT
    VREPRINT,
#else
    absent,
#endif
    VINTR,
    VQUIT,
    VSUSP,
#ifdef VDSUSP
    VDSUSP,
#else
    absent,
#endif
    VSTART,
    VSTOP,
#ifdef VLNEXT
    VLNEXT,
#else
    absent,
#endif
#ifdef VDISCARD
    VDISCARD,
#else
    absent,
#endif
    VMIN,
    VTIME,
#ifdef VSTATUS
    VSTATUS,
#else
    absent,
#endif
#ifdef VSWTC
    VSWTC,
#else
    absent,
#endif
    /* and how many control characters a mode has */
    NCCS,
};
constexpr int constant_count = static_cast<int>(sizeof constants / sizeof constants[0]);

/* tcsetattr's optional actions by their index in NativeTerminal.When. */
constexpr int actions[] = {TCSANOW, TCSADRAIN, TCSAFLUSH};
constexpr int action_count = static_cast<int>(sizeof actions / sizeof actions[0]);

/* The fields in the order of tavin_mode's flags. */
void to_mode(const termios &t, tavin_mode *mode) {
    mode->flags[0] = static_cast<jlong>(t.c_iflag);
    mode->flags[1] = static_cast<jlong>(t.c_oflag);
    mode->flags[2] = static_cast<jlong>(t.c_cflag);
    mode->flags[3] = static_cast<jlong>(t.c_lflag);
    mode->speeds[0] = static_cast<jint>(cfgetispeed(&t));
    mode->speeds[1] = static_cast<jint>(cfgetospeed(&t));
    mode->chars = NCCS;
    for (int i = 0; i < TAVIN_MODE_CHARS; ++i) {
        mode->cc[i] = i < NCCS ? t.c_cc[i] : 0;
    }
}

/* Only the fields POSIX names: whatever else the platform's struct holds stays as read. */
void from_mode(const tavin_mode *mode, termios *t) {
    t->c_iflag = static_cast<tcflag_t>(mode->flags[0]);
    t->c_oflag = static_cast<tcflag_t>(mode->flags[1]);
    t->c_cflag = static_cast<tcflag_t>(mode->flags[2]);
    t->c_lflag = static_cast<tcflag_t>(mode->flags[3]);
    for (int i = 0; i < NCCS; ++i) {
        t->c_cc[i] = static_cast<cc_t>(mode->cc[i]);
    }
    cfsetispeed(t, static_cast<speed_t>(mode->speeds[0]));
    cfsetospeed(t, static_cast<speed_t>(mode->speeds[1]));
}

int get_retried(int fd, termios *t) {
    int rc = 0;
    while ((rc = tcgetattr(fd, t)) < 0 && errno == EINTR) {
    }
    return rc;
}

} // namespace

extern "C" jlong tavin_terminal(JNIEnv *env) {
    if (isatty(STDIN_FILENO) == 1) {
        return STDIN_FILENO;
    }
    int fd = -1;
    while ((fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return fd;
}

extern "C" int tavin_isatty(JNIEnv * /*env*/, jlong jfd) { return isatty(_tavin_narrow(jfd)) == 1 ? 1 : 0; }

extern "C" int tavin_getmode(JNIEnv *env, jlong jfd, tavin_mode *mode) {
    termios t{};
    if (get_retried(_tavin_narrow(jfd), &t) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    to_mode(t, mode);
    return 0;
}

extern "C" int tavin_setmode(JNIEnv *env, jlong jfd, int when, const tavin_mode *mode) {
    if (when < 0 || when >= action_count) {
        tavin_throw(env, EINVAL, nullptr);
        return -1;
    }
    const int fd = _tavin_narrow(jfd);
    /* Read first, so that the fields outside POSIX's (Linux's line discipline, say) keep their values. */
    termios t{};
    if (get_retried(fd, &t) < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    from_mode(mode, &t);
    int rc = 0;
    /* Setting a mode twice sets the same mode: a retry after EINTR is harmless. */
    while ((rc = tcsetattr(fd, actions[when], &t)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return 0;
}

extern "C" int tavin_size(JNIEnv *env, jlong jfd, jint *rows, jint *columns) {
    winsize ws{};
    int rc = 0;
    while ((rc = ioctl(_tavin_narrow(jfd), TIOCGWINSZ, &ws)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    *rows = ws.ws_row;
    *columns = ws.ws_col;
    return 0;
}

/*
 * sigprocmask, not pthread_sigmask, as the launch holds its signals: the
 * calling thread's mask, through a call that the oldest C library the
 * library runs on has in libc. A SIGTTOU held here is never sent: the
 * kernel lets a group that holds it take the terminal.
 */
extern "C" int tavin_terminal_foreground(JNIEnv *env, jlong jfd, jlong pgid) {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    const pid_t group = pgid > 0 ? static_cast<pid_t>(_tavin_narrow(pgid)) : getpgrp();
    int rc = 0;
    while ((rc = tcsetpgrp(_tavin_narrow(jfd), group)) < 0 && errno == EINTR) {
    }
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (rc < 0) {
        tavin_throw(env, saved, nullptr);
        return -1;
    }
    return 0;
}

extern "C" int tavin_is_foreground(JNIEnv *env, jlong jfd) {
    const pid_t foreground = tcgetpgrp(_tavin_narrow(jfd));
    if (foreground < 0) {
        tavin_throw(env, errno, nullptr);
        return -1;
    }
    return foreground == getpgrp() ? 1 : 0;
}

extern "C" int tavin_termios_constants(jlong *values, int capacity) {
    for (int i = 0; i < constant_count && i < capacity; ++i) {
        values[i] = constants[i];
    }
    return constant_count;
}

/* ---- ShellManager entries: each forwards to one primitive ---------------- */

namespace {

constexpr jsize flag_words = 4;
constexpr jsize speed_count = 2;

/* The arrays a mode travels in, as NativeTerminal makes them; false with an exception pending. */
bool mode_arrays_fit(JNIEnv *env, jlongArray flags, jbyteArray chars, jintArray speeds) {
    if (flags == nullptr || chars == nullptr || speeds == nullptr) {
        const jclass npe = env->FindClass("java/lang/NullPointerException");
        if (npe != nullptr) {
            env->ThrowNew(npe, "a mode array is null");
        }
        return false;
    }
    if (env->GetArrayLength(flags) != flag_words || env->GetArrayLength(chars) != NCCS ||
        env->GetArrayLength(speeds) != speed_count) {
        const jclass iae = env->FindClass("java/lang/IllegalArgumentException");
        if (iae != nullptr) {
            env->ThrowNew(iae, "a mode's arrays are not of this platform's sizes");
        }
        return false;
    }
    return true;
}

} // namespace

extern "C" JNIEXPORT jlong JNICALL Java_org_orlet_jni_ShellManager_terminalOpen(JNIEnv *env, jclass /*jcls*/) {
    return tavin_terminal(env);
}

extern "C" JNIEXPORT jboolean JNICALL Java_org_orlet_jni_ShellManager_isTerminal(JNIEnv *env, jclass /*jcls*/,
                                                                                 jlong jfd) {
    return tavin_isatty(env, jfd) == 1 ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_getMode(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                          jlongArray flags, jbyteArray chars,
                                                                          jintArray speeds) {
    if (!mode_arrays_fit(env, flags, chars, speeds)) {
        return;
    }
    tavin_mode mode{};
    if (tavin_getmode(env, jfd, &mode) != 0) {
        return;
    }
    env->SetLongArrayRegion(flags, 0, flag_words, mode.flags);
    env->SetByteArrayRegion(chars, 0, NCCS, reinterpret_cast<const jbyte *>(mode.cc));
    env->SetIntArrayRegion(speeds, 0, speed_count, mode.speeds);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_setMode(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                          jint when, jlongArray flags, jbyteArray chars,
                                                                          jintArray speeds) {
    if (!mode_arrays_fit(env, flags, chars, speeds)) {
        return;
    }
    tavin_mode mode{};
    mode.chars = NCCS;
    env->GetLongArrayRegion(flags, 0, flag_words, mode.flags);
    env->GetByteArrayRegion(chars, 0, NCCS, reinterpret_cast<jbyte *>(mode.cc));
    env->GetIntArrayRegion(speeds, 0, speed_count, mode.speeds);
    tavin_setmode(env, jfd, when, &mode);
}

extern "C" JNIEXPORT void JNICALL Java_org_orlet_jni_ShellManager_getSize(JNIEnv *env, jclass /*jcls*/, jlong jfd,
                                                                          jintArray rowsColumns) {
    if (rowsColumns == nullptr || env->GetArrayLength(rowsColumns) != 2) {
        const jclass iae = env->FindClass("java/lang/IllegalArgumentException");
        if (iae != nullptr) {
            env->ThrowNew(iae, "the size goes into an array of two");
        }
        return;
    }
    jint size[2] = {0, 0};
    if (tavin_size(env, jfd, &size[0], &size[1]) == 0) {
        env->SetIntArrayRegion(rowsColumns, 0, 2, size);
    }
}

extern "C" JNIEXPORT jint JNICALL Java_org_orlet_jni_ShellManager_termiosConstants(JNIEnv *env, jclass /*jcls*/,
                                                                                   jlongArray values) {
    jlong found[constant_count];
    const int n = tavin_termios_constants(found, constant_count);
    if (values != nullptr && env->GetArrayLength(values) == n) {
        env->SetLongArrayRegion(values, 0, n, found);
    }
    return n;
}
