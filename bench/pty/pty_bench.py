#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python contenders of bench/pty/run, in one process kept warm between the driver's blocks,
taking turns round by round:

- forkpty: os.forkpty, the child executing the program; until the first byte read from the
  master, and until the master's end (EIO once the terminal has no other end) and waitpid;
- pty_spawn: pty.spawn, whose copying loop hands each read of the master to a callback (the
  first byte's time) and writes it to this process's standard output; until spawn returns,
  having waited for the child;
- script: script -qc PROGRAM /dev/null started by subprocess with its standard output a pipe
  (the terminal being script's own); until the first byte read from the pipe, and until its end
  and the wait. Its standard input is a pipe left open, as a terminal would be: at the end of
  its input script waits 10 ms, then types the end-of-file character into the program's
  terminal, which would time script's own pause rather than its start.

    pty_bench.py COMMANDS REPORT EXPECTED PROGRAM [ARG...]

Each line read from COMMANDS is a number of rounds to run; for each round and contender a line
`SAMPLE contender first-ns end-ns` goes to REPORT, then `DONE` once the block is over. Each must
see exactly EXPECTED and an exit code of 0, or the benchmark stops.
"""
import errno
import os
import pty
import shlex
import subprocess
import sys
from time import perf_counter_ns as now


def read_to_end(fd, chunks):
    """Reads until the end: an empty read, or EIO, as a pseudo-terminal's master tells it."""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError as e:
            if e.errno == errno.EIO:
                return
            raise
        if not data:
            return
        chunks.append(data)


def forkpty(argv):
    chunks = []
    start = now()
    pid, master = os.forkpty()
    if pid == 0:
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    try:
        chunks.append(os.read(master, 4096))
        first = now()
        read_to_end(master, chunks)
        _, status = os.waitpid(pid, 0)
        end = now()
    finally:
        os.close(master)
    return first - start, end - start, os.waitstatus_to_exitcode(status), b"".join(chunks)


def pty_spawn(argv):
    chunks = []
    first = None

    def read(fd):
        nonlocal first
        data = os.read(fd, 1024)
        if first is None and data:
            first = now()
        chunks.append(data)
        return data

    start = now()
    status = pty.spawn(argv, read)
    end = now()
    return first - start, end - start, os.waitstatus_to_exitcode(status), b"".join(chunks)


def script(argv):
    chunks = []
    # script runs its command through $SHELL -c: the same shell on every machine.
    env = dict(os.environ, SHELL="/bin/sh")
    start = now()
    child = subprocess.Popen(["/usr/bin/script", "-qc", shlex.join(argv), "/dev/null"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    fd = child.stdout.fileno()
    chunks.append(os.read(fd, 4096))
    first = now()
    read_to_end(fd, chunks)
    code = child.wait()
    end = now()
    child.stdin.close()
    child.stdout.close()
    return first - start, end - start, code, b"".join(chunks)


CONTENDERS = [("forkpty", forkpty), ("pty_spawn", pty_spawn), ("script", script)]


def main(commands, report, expected, *argv):
    expected = expected.encode()
    turn = 0
    with open(commands, encoding="utf-8") as lines, open(report, "w", encoding="utf-8") as out:
        for line in lines:
            for _ in range(int(line)):
                # Each starts the round in its turn: none always follows the same other.
                order = CONTENDERS[turn % 3:] + CONTENDERS[:turn % 3]
                turn += 1
                for name, contender in order:
                    first, end, code, output = contender(list(argv))
                    if code != 0 or output != expected:
                        sys.exit(f"{name}: exit code {code} after writing {output!r}")
                    out.write(f"SAMPLE {name} {first} {end}\n")
            out.write("DONE\n")
            out.flush()


if __name__ == "__main__":
    main(*sys.argv[1:])
