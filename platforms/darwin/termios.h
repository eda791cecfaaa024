/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Darwin's terminal modes, 4.4BSD's: flag words of unsigned long, 20 control
 * characters, the speeds after them; 72 bytes on LP64.
 */
#ifndef TAVIN_DARWIN_TERMIOS_H
#define TAVIN_DARWIN_TERMIOS_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Describes a terminal's mode and the calls that read and write it. A caller fills a struct
   termios with tcgetattr, changes bits in the flag words or entries of c_cc, and hands the whole
   structure to tcsetattr, so whatever it left alone keeps its value. */
typedef unsigned long tcflag_t;
typedef unsigned char cc_t;
typedef unsigned long speed_t;

#define NCCS 20
struct termios {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    /* The four flag words take 32 bytes and these 20 end at 52; four bytes of padding put c_ispeed
       at 56, and the two speeds end at 72. */
    cc_t c_cc[NCCS];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
TAVIN_DARWIN_SIZE(struct termios, 72);

/* c_cc */
#define VEOF 0
#define VEOL 1
#define VEOL2 2
#define VERASE 3
#define VWERASE 4
#define VKILL 5
#define VREPRINT 6
#define VINTR 8
#define VQUIT 9
#define VSUSP 10
#define VDSUSP 11
#define VSTART 12
#define VSTOP 13
#define VLNEXT 14
#define VDISCARD 15
/* VMIN and VTIME have slots apart from VEOF and VEOL, so setting them for noncanonical reads
   leaves those two characters intact. */
#define VMIN 16
#define VTIME 17
#define VSTATUS 18

/* c_iflag */
#define IGNBRK 0x00000001UL
#define BRKINT 0x00000002UL
#define IGNPAR 0x00000004UL
#define PARMRK 0x00000008UL
#define INPCK 0x00000010UL
#define ISTRIP 0x00000020UL
#define INLCR 0x00000040UL
#define IGNCR 0x00000080UL
#define ICRNL 0x00000100UL
#define IXON 0x00000200UL
#define IXOFF 0x00000400UL
#define IXANY 0x00000800UL
#define IMAXBEL 0x00002000UL
#define IUTF8 0x00004000UL

/* c_oflag */
#define OPOST 0x00000001UL
#define ONLCR 0x00000002UL
#define OXTABS 0x00000004UL
#define ONOEOT 0x00000008UL
#define OCRNL 0x00000010UL
#define ONOCR 0x00000020UL
#define ONLRET 0x00000040UL
#define OFILL 0x00000080UL
#define NLDLY 0x00000300UL
/* Includes the bit of OXTABS (0x04), so clearing TABDLY clears OXTABS too. */
#define TABDLY 0x00000c04UL
#define CRDLY 0x00003000UL
#define FFDLY 0x00004000UL
#define BSDLY 0x00008000UL
#define VTDLY 0x00010000UL
#define OFDEL 0x00020000UL

/* c_cflag */
#define CIGNORE 0x00000001UL
/* A two-bit field, not a flag: clear CSIZE before setting a size, and compare the masked value,
   since CS5 is 0 and CS8 has the bits of both CS6 and CS7. */
#define CSIZE 0x00000300UL
#define CS5 0x00000000UL
#define CS6 0x00000100UL
#define CS7 0x00000200UL
#define CS8 0x00000300UL
#define CSTOPB 0x00000400UL
#define CREAD 0x00000800UL
#define PARENB 0x00001000UL
#define PARODD 0x00002000UL
#define HUPCL 0x00004000UL
#define CLOCAL 0x00008000UL
#define CCTS_OFLOW 0x00010000UL
#define CRTS_IFLOW 0x00020000UL
#define CRTSCTS (CCTS_OFLOW | CRTS_IFLOW)
#define CDTR_IFLOW 0x00040000UL
#define CDSR_OFLOW 0x00080000UL
#define CCAR_OFLOW 0x00100000UL

/* c_lflag */
#define ECHOKE 0x00000001UL
#define ECHOE 0x00000002UL
#define ECHOK 0x00000004UL
#define ECHO 0x00000008UL
#define ECHONL 0x00000010UL
#define ECHOPRT 0x00000020UL
#define ECHOCTL 0x00000040UL
#define ISIG 0x00000080UL
#define ICANON 0x00000100UL
#define ALTWERASE 0x00000200UL
#define IEXTEN 0x00000400UL
#define EXTPROC 0x00000800UL
#define TOSTOP 0x00400000UL
#define FLUSHO 0x00800000UL
#define NOKERNINFO 0x02000000UL
#define PENDIN 0x20000000UL
#define NOFLSH 0x80000000UL

/* tcsetattr's optional actions */
#define TCSANOW 0
#define TCSADRAIN 1
#define TCSAFLUSH 2

int tcgetattr(int fd, struct termios *mode);
/* Returns 0 if any requested change was made, so a caller that needs them all reads the mode back. */
int tcsetattr(int fd, int actions, const struct termios *mode);
speed_t cfgetispeed(const struct termios *mode);
speed_t cfgetospeed(const struct termios *mode);
int cfsetispeed(struct termios *mode, speed_t speed);
int cfsetospeed(struct termios *mode, speed_t speed);

#ifdef __cplusplus
}
#endif

#endif
