// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.Closeable;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.StringJoiner;

/**
 * A terminal's modes and size, read and set through libtavin's termios calls: what a line editor
 * needs of the terminal without starting {@code stty} for every switch, and without JNA or Jansi.
 *
 * <p>{@link #open()} finds the process's terminal: standard input when it is one, else {@code
 * /dev/tty}. A {@link Mode} is an immutable copy of the terminal's flags, control characters and
 * speeds, with the values this platform gives them: {@link Flag} and {@link ControlChar} name
 * them, and a name the platform lacks is reported {@linkplain Flag#supported() as such} rather
 * than given a guessed value. Every call is retried by the library when a signal interrupts it,
 * so a Ctrl-C never leaves a switch half done.
 *
 * <p>Without the native library (see {@link ShellManager#loadFailure()}) there is no terminal to
 * be had: {@link #open()} and {@link #of(int)} return empty. The methods of one terminal may be
 * called from any thread; {@link #close()} waits for a call in progress.
 */
public final class NativeTerminal implements Closeable {
    /** The four flag words of a mode. */
    public enum Field {
        /** c_iflag. */
        INPUT,
        /** c_oflag. */
        OUTPUT,
        /** c_cflag. */
        CONTROL,
        /** c_lflag. */
        LOCAL
    }

    /**
     * The flags of a mode by their termios names. A name of several bits ({@code CSIZE} and the
     * delay fields {@code NLDLY} to {@code FFDLY}) is set when all its bits are; {@code CS5} to
     * {@code CS8} are the values of {@code CSIZE}.
     */
    public enum Flag {
        /** Input: a break is ignored. */
        IGNBRK(Field.INPUT),
        /** Input: a break flushes the queues and signals SIGINT. */
        BRKINT(Field.INPUT),
        /** Input: bytes with framing or parity errors are ignored. */
        IGNPAR(Field.INPUT),
        /** Input: bytes with parity errors are marked. */
        PARMRK(Field.INPUT),
        /** Input: parity is checked. */
        INPCK(Field.INPUT),
        /** Input: the eighth bit is stripped. */
        ISTRIP(Field.INPUT),
        /** Input: NL becomes CR. */
        INLCR(Field.INPUT),
        /** Input: CR is ignored. */
        IGNCR(Field.INPUT),
        /** Input: CR becomes NL. */
        ICRNL(Field.INPUT),
        /** Input: upper case becomes lower case (System V). */
        IUCLC(Field.INPUT),
        /** Input: Ctrl-S and Ctrl-Q stop and start output. */
        IXON(Field.INPUT),
        /** Input: any key restarts stopped output. */
        IXANY(Field.INPUT),
        /** Input: the terminal is told to stop sending while the queue is full. */
        IXOFF(Field.INPUT),
        /** Input: a bell when the input queue is full. */
        IMAXBEL(Field.INPUT),
        /** Input: erasing treats the input as UTF-8. */
        IUTF8(Field.INPUT),
        /** Output: output is processed. */
        OPOST(Field.OUTPUT),
        /** Output: lower case becomes upper case (System V). */
        OLCUC(Field.OUTPUT),
        /** Output: NL becomes CR NL. */
        ONLCR(Field.OUTPUT),
        /** Output: CR becomes NL. */
        OCRNL(Field.OUTPUT),
        /** Output: no CR in column 0. */
        ONOCR(Field.OUTPUT),
        /** Output: NL also does a CR. */
        ONLRET(Field.OUTPUT),
        /** Output: delays are filled with characters. */
        OFILL(Field.OUTPUT),
        /** Output: the fill character is DEL. */
        OFDEL(Field.OUTPUT),
        /** Output: the newline delay field. */
        NLDLY(Field.OUTPUT),
        /** Output: the carriage return delay field. */
        CRDLY(Field.OUTPUT),
        /** Output: the tab delay field; all its bits set expand tabs to spaces. */
        TABDLY(Field.OUTPUT),
        /** Output: the backspace delay field. */
        BSDLY(Field.OUTPUT),
        /** Output: the vertical tab delay field. */
        VTDLY(Field.OUTPUT),
        /** Output: the form feed delay field. */
        FFDLY(Field.OUTPUT),
        /** Output: tabs become spaces (BSD). */
        OXTABS(Field.OUTPUT),
        /** Output: Ctrl-D is discarded (BSD). */
        ONOEOT(Field.OUTPUT),
        /** Control: the character size field. */
        CSIZE(Field.CONTROL),
        /** Control: five-bit characters. */
        CS5(Field.CONTROL),
        /** Control: six-bit characters. */
        CS6(Field.CONTROL),
        /** Control: seven-bit characters. */
        CS7(Field.CONTROL),
        /** Control: eight-bit characters. */
        CS8(Field.CONTROL),
        /** Control: two stop bits. */
        CSTOPB(Field.CONTROL),
        /** Control: the receiver is on. */
        CREAD(Field.CONTROL),
        /** Control: parity is generated and checked. */
        PARENB(Field.CONTROL),
        /** Control: odd parity. */
        PARODD(Field.CONTROL),
        /** Control: the line hangs up on the last close. */
        HUPCL(Field.CONTROL),
        /** Control: modem lines are ignored. */
        CLOCAL(Field.CONTROL),
        /** Control: RTS/CTS flow control. */
        CRTSCTS(Field.CONTROL),
        /** Control: the control flags are ignored when set (BSD). */
        CIGNORE(Field.CONTROL),
        /** Control: CTS flow control of output (BSD). */
        CCTS_OFLOW(Field.CONTROL),
        /** Control: RTS flow control of input (BSD). */
        CRTS_IFLOW(Field.CONTROL),
        /** Control: DTR flow control of input (BSD). */
        CDTR_IFLOW(Field.CONTROL),
        /** Control: DSR flow control of output (BSD). */
        CDSR_OFLOW(Field.CONTROL),
        /** Control: DCD flow control of output (BSD). */
        CCAR_OFLOW(Field.CONTROL),
        /** Local: INTR, QUIT and SUSP send their signals. */
        ISIG(Field.LOCAL),
        /** Local: input is read by lines, with the kernel's editing. */
        ICANON(Field.LOCAL),
        /** Local: upper case shown with a backslash (System V). */
        XCASE(Field.LOCAL),
        /** Local: input is echoed. */
        ECHO(Field.LOCAL),
        /** Local: ERASE erases the character shown. */
        ECHOE(Field.LOCAL),
        /** Local: KILL erases the line shown. */
        ECHOK(Field.LOCAL),
        /** Local: NL is echoed even without ECHO. */
        ECHONL(Field.LOCAL),
        /** Local: the queues are not flushed on a signal. */
        NOFLSH(Field.LOCAL),
        /** Local: a background job that writes is stopped. */
        TOSTOP(Field.LOCAL),
        /** Local: control characters are echoed as ^X. */
        ECHOCTL(Field.LOCAL),
        /** Local: erased characters are printed. */
        ECHOPRT(Field.LOCAL),
        /** Local: KILL erases each character of the line. */
        ECHOKE(Field.LOCAL),
        /** Local: output is being discarded. */
        FLUSHO(Field.LOCAL),
        /** Local: the pending input is retyped at the next read. */
        PENDIN(Field.LOCAL),
        /** Local: the implementation's extensions (LNEXT, WERASE, ...) are on. */
        IEXTEN(Field.LOCAL),
        /** Local: input is processed outside the kernel. */
        EXTPROC(Field.LOCAL),
        /** Local: WERASE uses the alternative word rule (BSD). */
        ALTWERASE(Field.LOCAL),
        /** Local: STATUS prints no kernel line (BSD). */
        NOKERNINFO(Field.LOCAL);

        private final Field field;

        Flag(Field field) {
            this.field = field;
        }

        /**
         * The word the flag is part of.
         *
         * @return its field
         */
        public Field field() {
            return field;
        }

        /**
         * Whether this platform's termios has the flag.
         *
         * @return true when it has
         */
        public boolean supported() {
            return Platform.VALUES[ordinal()] >= 0;
        }

        /**
         * The flag's bits on this platform ({@code CS5} may be 0, a value of {@code CSIZE}).
         *
         * @return the bits
         * @throws UnsupportedOperationException when the platform lacks it
         */
        public long value() {
            long value = Platform.VALUES[ordinal()];
            if (value < 0) {
                throw new UnsupportedOperationException(
                        name() + ": not a termios flag of this platform");
            }
            return value;
        }

        /** The bits the flag is read from: CSIZE for a character size, else its own. */
        private long mask() {
            boolean size = this == CS5 || this == CS6 || this == CS7 || this == CS8;
            return size ? CSIZE.value() : value();
        }
    }

    /** The control characters by their termios names. */
    public enum ControlChar {
        /** End of file, Ctrl-D. */
        VEOF,
        /** An extra end of line. */
        VEOL,
        /** A second extra end of line. */
        VEOL2,
        /** Erase a character. */
        VERASE,
        /** Erase a word. */
        VWERASE,
        /** Erase the line. */
        VKILL,
        /** Show the line again. */
        VREPRINT,
        /** Interrupt: SIGINT. */
        VINTR,
        /** Quit: SIGQUIT. */
        VQUIT,
        /** Suspend: SIGTSTP. */
        VSUSP,
        /** Suspend at the read (BSD). */
        VDSUSP,
        /** Start output. */
        VSTART,
        /** Stop output. */
        VSTOP,
        /** Take the next character literally. */
        VLNEXT,
        /** Discard output. */
        VDISCARD,
        /** Without ICANON: the bytes a read waits for. */
        VMIN,
        /** Without ICANON: the tenths of a second a read waits. */
        VTIME,
        /** Status: SIGINFO (BSD). */
        VSTATUS,
        /** Switch the shell layer (Linux). */
        VSWTC;

        /**
         * Whether this platform's termios has the character.
         *
         * @return true when it has
         */
        public boolean supported() {
            return Platform.VALUES[Flag.values().length + ordinal()] >= 0;
        }

        /**
         * The character's index among the platform's control characters.
         *
         * @return the index into {@link Mode#controlChars()}
         * @throws UnsupportedOperationException when the platform lacks it
         */
        public int index() {
            long index = Platform.VALUES[Flag.values().length + ordinal()];
            if (index < 0) {
                throw new UnsupportedOperationException(
                        name() + ": not a termios character of this platform");
            }
            return (int) index;
        }
    }

    /** When a new mode takes effect: tcsetattr's TCSANOW, TCSADRAIN and TCSAFLUSH. */
    public enum When {
        /** At once. */
        NOW,
        /** Once the output written so far has been sent. */
        DRAIN,
        /** As {@link #DRAIN}, and the input not yet read is discarded. */
        FLUSH
    }

    /**
     * A terminal's mode: flags, control characters and speeds as this platform defines them. An
     * immutable value; the {@code with} methods return changed copies.
     */
    public static final class Mode {
        /* Linux's tcflag_t is an unsigned int on every architecture; Darwin's an unsigned long. */
        private static final int FLAG_BITS =
                System.getProperty("os.name").startsWith("Linux") ? Integer.SIZE : Long.SIZE;

        final long[] flags;
        final byte[] chars;
        final int[] speeds;

        Mode(long[] flags, byte[] chars, int[] speeds) {
            this.flags = flags;
            this.chars = chars;
            this.speeds = speeds;
        }

        /**
         * A flag word, as the platform's tcflag_t holds it.
         *
         * @param field which word
         * @return its bits
         */
        public long flags(Field field) {
            return flags[field.ordinal()];
        }

        /**
         * Whether the flag is set.
         *
         * @param flag the flag
         * @return true when set; false for one the platform lacks
         */
        public boolean has(Flag flag) {
            return flag.supported() && (flags[flag.field.ordinal()] & flag.mask()) == flag.value();
        }

        /**
         * This mode with the flag set or cleared. A character size ({@code CS5} to {@code CS8})
         * replaces the one set, and clearing one changes nothing: there is always a size. Clearing
         * a flag the platform lacks changes nothing either.
         *
         * @param flag the flag
         * @param on set or clear it
         * @return the changed mode
         * @throws UnsupportedOperationException when setting a flag the platform lacks
         */
        public Mode with(Flag flag, boolean on) {
            if (!on && (!flag.supported() || flag.mask() != flag.value())) {
                return this;
            }
            long[] changed = flags.clone();
            int word = flag.field.ordinal();
            changed[word] = (changed[word] & ~flag.mask()) | (on ? flag.value() : 0);
            return new Mode(changed, chars, speeds);
        }

        /**
         * This mode with a whole flag word replaced, bits the names do not cover included.
         *
         * @param field which word
         * @param value its new bits
         * @return the changed mode
         * @throws IllegalArgumentException when {@code value} has bits this platform's {@code
         *     tcflag_t} cannot hold (those above the 32nd on Linux), which setting the mode would
         *     otherwise drop
         */
        public Mode withFlags(Field field, long value) {
            if (FLAG_BITS < Long.SIZE && value >>> FLAG_BITS != 0) {
                throw new IllegalArgumentException(
                        field
                                + " flags 0x"
                                + Long.toHexString(value)
                                + " do not fit the "
                                + FLAG_BITS
                                + " bits of this platform's tcflag_t");
            }
            long[] changed = flags.clone();
            changed[field.ordinal()] = value;
            return new Mode(changed, chars, speeds);
        }

        /**
         * A control character's value.
         *
         * @param c which character
         * @return 0 to 255 (0 turns a key off on Linux; Darwin's is 255)
         * @throws UnsupportedOperationException when the platform lacks it
         */
        public int controlChar(ControlChar c) {
            return chars[c.index()] & 0xff;
        }

        /**
         * This mode with a control character changed.
         *
         * @param c which character
         * @param value its value, 0 to 255
         * @return the changed mode
         * @throws UnsupportedOperationException when the platform lacks it
         * @throws IllegalArgumentException when {@code value} is not 0 to 255
         */
        public Mode withControlChar(ControlChar c, int value) {
            if (value < 0 || value > 255) {
                throw new IllegalArgumentException(c + ": " + value + " is not 0 to 255");
            }
            byte[] changed = chars.clone();
            changed[c.index()] = (byte) value;
            return new Mode(flags, changed, speeds);
        }

        /**
         * Every control character, by its index on this platform.
         *
         * @return a copy, NCCS bytes long
         */
        public byte[] controlChars() {
            return chars.clone();
        }

        /**
         * The input speed.
         *
         * @return what the platform's cfgetispeed gives: a code (Linux) or a baud rate (Darwin)
         */
        public int inputSpeed() {
            return speeds[0];
        }

        /**
         * The output speed.
         *
         * @return what the platform's cfgetospeed gives
         */
        public int outputSpeed() {
            return speeds[1];
        }

        @Override
        public boolean equals(Object other) {
            if (!(other instanceof Mode)) {
                return false;
            }
            Mode mode = (Mode) other;
            return Arrays.equals(flags, mode.flags)
                    && Arrays.equals(chars, mode.chars)
                    && Arrays.equals(speeds, mode.speeds);
        }

        @Override
        public int hashCode() {
            return Objects.hash(
                    Arrays.hashCode(flags), Arrays.hashCode(chars), Arrays.hashCode(speeds));
        }

        /** The flags set, by name, then the control characters that are not 0. */
        @Override
        public String toString() {
            StringJoiner text = new StringJoiner(" ", "[", "]");
            for (Flag flag : Flag.values()) {
                if (flag != Flag.CSIZE && flag.supported() && flag.value() != 0 && has(flag)) {
                    text.add(flag.name().toLowerCase(java.util.Locale.ROOT));
                }
            }
            for (ControlChar c : ControlChar.values()) {
                if (c.supported() && controlChar(c) != 0) {
                    text.add(c.name().toLowerCase(java.util.Locale.ROOT) + "=" + controlChar(c));
                }
            }
            return text.toString();
        }
    }

    /** A terminal's size. */
    public static final class Size {
        private final int rows;
        private final int columns;

        Size(int rows, int columns) {
            this.rows = rows;
            this.columns = columns;
        }

        /**
         * The rows.
         *
         * @return the rows, 0 for a terminal whose size was never set
         */
        public int rows() {
            return rows;
        }

        /**
         * The columns.
         *
         * @return the columns, 0 for a terminal whose size was never set
         */
        public int columns() {
            return columns;
        }

        @Override
        public String toString() {
            return rows + "x" + columns;
        }
    }

    /** The terminal's signals that {@link #handle} takes. */
    public enum Signal {
        /** The terminal's size changed. */
        WINCH,
        /** The process was continued after a stop. */
        CONT,
        /** Ctrl-Z at the terminal: the process is to stop. */
        TSTP,
        /** A read from the terminal in a background group: the process is to stop. */
        TTIN,
        /** A write to or a change of the terminal in a background group: the process is to stop. */
        TTOU;

        boolean stops() {
            return this == TSTP || this == TTIN || this == TTOU;
        }
    }

    /** An action of {@link #handle}, taken away by {@link #close()}. */
    public static final class Registration implements Closeable {
        private final Signal signal;
        private final Runnable action;
        private final NativeTerminal terminal;

        private Registration(NativeTerminal terminal, Signal signal, Runnable action) {
            this.terminal = terminal;
            this.signal = signal;
            this.action = action;
        }

        /** Takes the action away; once the last of a signal is gone, its handler goes too. */
        @Override
        public void close() {
            TerminalSignals.remove(signal, action);
            terminal.forget(this);
        }
    }

    /**
     * The platform's values of the names, asked of the library once: the flags, the characters'
     * indexes, then NCCS, the number of control characters.
     */
    static final class Platform {
        static final long[] VALUES = load();

        static int charCount() {
            return (int) VALUES[VALUES.length - 1];
        }

        private static long[] load() {
            int wanted = Flag.values().length + ControlChar.values().length + 1;
            long[] values = new long[wanted];
            int found = ShellManager.termiosConstants(values);
            if (found != wanted) {
                throw new IllegalStateException(
                        "libtavin has " + found + " termios values, this jar asks for " + wanted);
            }
            return values;
        }
    }

    private final long fd;
    private final boolean owned;
    private boolean closed;
    /** The actions {@link #handle} added and that are still there, taken away by close(). */
    private final List<Registration> registrations = new ArrayList<>();

    private NativeTerminal(long fd, boolean owned) {
        this.fd = fd;
        this.owned = owned;
    }

    /**
     * The process's terminal: standard input when it is one, else {@code /dev/tty}, opened for
     * this object and closed by {@link #close()}.
     *
     * @return the terminal; empty when the native library is not loaded
     * @throws NativeShellException when the process has no terminal (the system's text, "No such
     *     device or address" on Linux)
     */
    public static Optional<NativeTerminal> open() throws NativeShellException {
        if (!ShellManager.loaded()) {
            return Optional.empty();
        }
        long fd = ShellManager.terminalOpen();
        return Optional.of(new NativeTerminal(fd, fd != 0));
    }

    /**
     * A descriptor this process holds, such as 0, 1 or 2, taken for a terminal: the calls on one
     * that is not throw the system's error. The descriptor stays the caller's; {@link #close()}
     * leaves it open.
     *
     * @param fd the descriptor
     * @return the terminal; empty when the native library is not loaded
     */
    public static Optional<NativeTerminal> of(int fd) {
        return ShellManager.loaded()
                ? Optional.of(new NativeTerminal(fd, false))
                : Optional.empty();
    }

    /**
     * Whether the descriptor is a terminal.
     *
     * @return true when it is; false once closed
     */
    public synchronized boolean isTerminal() {
        return !closed && ShellManager.isTerminal(fd);
    }

    /**
     * Reads the terminal's mode.
     *
     * @return the mode
     * @throws NativeShellException with the system's text, "Inappropriate ioctl for device" for a
     *     descriptor that is not a terminal
     */
    public synchronized Mode mode() throws NativeShellException {
        checkOpen();
        long[] flags = new long[Field.values().length];
        byte[] chars = new byte[Platform.charCount()];
        int[] speeds = new int[2];
        ShellManager.getMode(fd, flags, chars, speeds);
        return new Mode(flags, chars, speeds);
    }

    /**
     * Sets the terminal's mode.
     *
     * @param mode the mode, as {@link #mode()} gave it or changed
     * @param when when it takes effect
     * @throws NativeShellException with the system's text when the terminal refuses it
     */
    public synchronized void setMode(Mode mode, When when) throws NativeShellException {
        checkOpen();
        ShellManager.setMode(fd, when.ordinal(), mode.flags, mode.chars, mode.speeds);
    }

    /**
     * Reads the terminal's rows and columns.
     *
     * @return the size
     * @throws NativeShellException with the system's text when the descriptor is no terminal
     */
    public synchronized Size size() throws NativeShellException {
        checkOpen();
        int[] size = new int[2];
        ShellManager.getSize(fd, size);
        return new Size(size[0], size[1]);
    }

    /**
     * Runs {@code action} each time this process gets the signal, as JLine's {@code
     * Terminal.handle} does, until the registration is closed or this terminal is: on one thread
     * of the library's, which runs every terminal's actions in turn, never inside the signal's
     * handler. Signals that come faster than their actions run are merged: an action sees the
     * state after the last of them ({@link #size()} after a burst of resizes, say). A handler
     * that was installed before (another library's) is kept and still called; the JVM's own
     * signals (INT, TERM, HUP, QUIT) are never touched. For TSTP, TTIN and TTOU the actions run,
     * then this process stops as it would have without them (unless that earlier handler decides
     * otherwise or the signal is ignored); the CONT actions run once it is continued.
     *
     * @param signal the signal
     * @param action what to run
     * @return the registration, which takes the action away when closed
     * @throws NativeShellException when the handler cannot be installed, with the system's text,
     *     or when this terminal is closed
     */
    public synchronized Registration handle(Signal signal, Runnable action)
            throws NativeShellException {
        checkOpen();
        Objects.requireNonNull(signal, "signal");
        Objects.requireNonNull(action, "action");
        // An action of its own for each registration: the same Runnable given twice runs twice.
        Runnable own = action::run;
        TerminalSignals.add(signal, own);
        Registration registration = new Registration(this, signal, own);
        registrations.add(registration);
        return registration;
    }

    private synchronized void forget(Registration registration) {
        registrations.remove(registration);
    }

    /**
     * Tells whether this process's group is the terminal's foreground group, so that a shell
     * started in the background leaves the terminal to whoever has it.
     *
     * @return true when it is
     * @throws NativeShellException with the system's text, "Inappropriate ioctl for device" for a
     *     terminal that is not this process's controlling one
     */
    public synchronized boolean isForeground() throws NativeShellException {
        checkOpen();
        return ShellManager.isForeground(fd);
    }

    /**
     * Takes away the actions of {@link #handle} and closes {@code /dev/tty} when {@link #open()}
     * opened it; the terminal keeps its mode.
     */
    @Override
    public void close() throws IOException {
        List<Registration> left;
        synchronized (this) {
            if (closed) {
                return;
            }
            closed = true;
            left = new ArrayList<>(registrations);
        }
        for (Registration registration : left) {
            registration.close();
        }
        if (owned) {
            ShellManager.close(fd);
        }
    }

    private void checkOpen() throws NativeShellException {
        if (closed) {
            throw new NativeShellException("the terminal is closed");
        }
    }
}
