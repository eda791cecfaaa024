// SPDX-License-Identifier: Apache-2.0
package org.orlet.jni;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * Run by {@link NativeTerminalTest} on a pseudo-terminal of script(1)'s: reads and sets the
 * terminal's modes and size through {@link NativeTerminal}, and has {@code stty}, a reader of its
 * own, say what the kernel holds after each switch. Prints {@code key=value} lines.
 */
final class TerminalProbe {
    private TerminalProbe() {}

    public static void main(String[] args) throws Exception {
        try (NativeTerminal terminal = NativeTerminal.open().orElseThrow()) {
            System.out.println("standard input is the terminal=" + terminal.isTerminal());
            NativeTerminal.Mode found = terminal.mode();
            NativeTerminal.Mode raw = found.with(NativeTerminal.Flag.ICANON, false)
                    .with(NativeTerminal.Flag.ECHO, false)
                    .with(NativeTerminal.Flag.ISIG, false)
                    .with(NativeTerminal.Flag.IEXTEN, false)
                    .with(NativeTerminal.Flag.ICRNL, false)
                    .with(NativeTerminal.Flag.IXON, false)
                    .with(NativeTerminal.Flag.OPOST, false)
                    .withControlChar(NativeTerminal.ControlChar.VMIN, 1)
                    .withControlChar(NativeTerminal.ControlChar.VTIME, 0);
            NativeTerminal.Mode echoOff = found.with(NativeTerminal.Flag.ECHO, false)
                    .withControlChar(NativeTerminal.ControlChar.VINTR, 7);
            List<NativeTerminal.Mode> modes = List.of(raw, echoOff, found);
            List<String> names = List.of("raw", "echo off", "cooked");
            for (NativeTerminal.When when : NativeTerminal.When.values()) {
                for (int i = 0; i < modes.size(); i++) {
                    terminal.setMode(modes.get(i), when);
                    String key = names.get(i) + " " + when;
                    System.out.println(key + " read back=" + terminal.mode().equals(modes.get(i)));
                    System.out.println(key + " stty=" + stty("-a"));
                }
            }
            NativeTerminal.Size before = terminal.size();
            stty("rows", "40", "cols", "100");
            System.out.println("size=" + before + " then " + terminal.size());
            System.out.println("width=" + ShellManager.getScreenWidth());
            // Standard error goes to a file here: no terminal.
            NativeTerminal error = NativeTerminal.of(2).orElseThrow();
            System.out.println("standard error is a terminal=" + error.isTerminal());
            for (String call : List.of("mode", "size")) {
                try {
                    Object got = call.equals("mode") ? error.mode() : error.size();
                    System.out.println(call + " of standard error=" + got);
                } catch (NativeShellException e) {
                    System.out.println(call + " of standard error=" + e.getMessage());
                }
            }
            System.out.println("flags shown=" + found.with(NativeTerminal.Flag.CS7, true));
        }
        System.out.println("done");
    }

    /** stty's answer on the same terminal, its flags on one line. */
    private static String stty(String... args) throws IOException, InterruptedException {
        List<String> command = new java.util.ArrayList<>(List.of("stty"));
        command.addAll(List.of(args));
        Process stty = new ProcessBuilder(command)
                .redirectInput(ProcessBuilder.Redirect.INHERIT)
                .redirectErrorStream(true)
                .start();
        String out = new String(stty.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        stty.waitFor();
        return out.replace("\r", "").replace("\n", " ").trim();
    }
}
