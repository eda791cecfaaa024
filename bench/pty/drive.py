#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Drives bench/pty/run's harnesses and prints the result's tables.

    drive.py ROUNDS BLOCK WARMUP -- HARNESS... [-- HARNESS...]

Each HARNESS is a command line in which {commands} and {report} stand for the paths it reads
its orders from and writes its samples to. Every harness is started once and kept running, so
that each contender is timed warm in its own runtime: first WARMUP rounds each, not counted,
then blocks of BLOCK rounds, the harnesses taking turns block by block (the first of a turn
changing from turn to turn) until each has run ROUNDS. Inside a harness its contenders take
turns round by round. The harnesses' standard input and output are /dev/null: a program run
without a terminal writes there.

Prints the Markdown tables of the result: per contender the median, p10 and p90 of the time
from the start until the first byte of output and until the end, in microseconds; then the
goals, NativeShell on a pseudo-terminal against the fastest of its peers and against its own
exec of the same program.
"""
import os
import subprocess
import sys

LABELS = {
    "native_shell_pty": "NativeShell on a pseudo-terminal (Java)",
    "native_shell_exec": "NativeShell.exec, no terminal (Java)",
    "node_pty": "node-pty (Node.js)",
    "forkpty": "os.forkpty (Python)",
    "pty_spawn": "pty.spawn (Python)",
    "script": "script -qc, from Python's subprocess",
}
PEERS = ("node_pty", "forkpty", "pty_spawn", "script")
EXEC_GOAL = 1.5


class Harness:
    def __init__(self, argv):
        orders_read, self.orders = os.pipe()
        reports, report_write = os.pipe()
        argv = [a.format(commands=f"/dev/fd/{orders_read}", report=f"/dev/fd/{report_write}")
                for a in argv]
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        pass_fds=(orders_read, report_write))
        os.close(orders_read)
        os.close(report_write)
        self.reports = os.fdopen(reports, encoding="utf-8")
        self.argv = argv

    def block(self, rounds):
        """Runs rounds rounds; the samples as (contender, first ns or None, end ns)."""
        os.write(self.orders, f"{rounds}\n".encode())
        samples = []
        for line in self.reports:
            words = line.split()
            if words == ["DONE"]:
                return samples
            if len(words) != 4 or words[0] != "SAMPLE":
                sys.exit(f"drive.py: {self.argv[0]}: '{line.strip()}' is no sample")
            first, end = int(words[2]), int(words[3])
            samples.append((words[1], None if first < 0 else first, end))
        sys.exit(f"drive.py: {' '.join(self.argv)} ended (exit code {self.process.wait()})")

    def finish(self):
        os.close(self.orders)
        code = self.process.wait()
        if code != 0:
            sys.exit(f"drive.py: {' '.join(self.argv)} exited with {code}")


def percentile(sorted_values, p):
    """The p-th percentile, interpolated between the two nearest ranks."""
    k = (len(sorted_values) - 1) * p / 100
    low = int(k)
    high = min(low + 1, len(sorted_values) - 1)
    return sorted_values[low] + (sorted_values[high] - sorted_values[low]) * (k - low)


def spread(values):
    values = sorted(v / 1000 for v in values)
    return tuple(percentile(values, p) for p in (50, 10, 90))


def main(argv):
    rounds, block, warmup = (int(a) for a in argv[:3])
    commands, current = [], None
    for word in argv[3:]:
        if word == "--":
            current = []
            commands.append(current)
        else:
            current.append(word)
    harnesses = [Harness(command) for command in commands]
    for harness in harnesses:
        harness.block(warmup)
    samples = {}
    done, turn = 0, 0
    while done < rounds:
        size = min(block, rounds - done)
        for harness in harnesses[turn % len(harnesses):] + harnesses[:turn % len(harnesses)]:
            for name, first, end in harness.block(size):
                samples.setdefault(name, ([], []))
                if first is not None:
                    samples[name][0].append(first)
                samples[name][1].append(end)
        done += size
        turn += 1
    for harness in harnesses:
        harness.finish()

    figures = {name: (spread(firsts) if firsts else None, spread(ends), len(ends))
               for name, (firsts, ends) in samples.items()}
    # Every column named in full: bench/record names a figure by its row and column alone.
    columns = [f"{what}, {figure} µs" for what in ("start to first byte", "start to end")
               for figure in ("median", "p10", "p90")]
    print(f"| contender | {' | '.join(columns)} | rounds |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name in [n for n in LABELS if n in figures] + sorted(set(figures) - set(LABELS)):
        first, end, count = figures[name]
        cells = ["%.1f" % v for v in first] if first else ["(not read)", "-", "-"]
        cells += ["%.1f" % v for v in end]
        print(f"| {LABELS.get(name, name)} | {' | '.join(cells)} | {count} |")

    ours = figures.get("native_shell_pty")
    peers = [p for p in PEERS if p in figures]
    if not ours or not peers:
        return 0
    print()
    print("| goal | NativeShell on a pseudo-terminal, median µs | against, median µs | ratio | met |")
    print("|---|---:|---:|---:|---|")
    for what, index in (("start to first byte", 0), ("start to end", 1)):
        best = min(peers, key=lambda p: figures[p][index][0])
        mine, theirs = ours[index][0], figures[best][index][0]
        print(f"| {what}: at or below the fastest peer, {LABELS[best]} | {mine:.1f} | {theirs:.1f}"
              f" | {mine / theirs:.2f} | {'yes' if mine <= theirs else 'no'} |")
    if "native_shell_exec" in figures:
        mine, theirs = ours[1][0], figures["native_shell_exec"][1][0]
        print(f"| start to end: within {EXEC_GOAL}x of {LABELS['native_shell_exec']} | {mine:.1f}"
              f" | {theirs:.1f} | {mine / theirs:.2f} | {'yes' if mine <= EXEC_GOAL * theirs else 'no'} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
