#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""bench/plot/redraw against the recorded result files and against broken ones; bench/record's
history files against the latest results, and a run recorded into a directory of the test's.

Each plot must be a well-formed SVG with one series per kind of figure in its file (a launch
kind per RESULT key in microseconds; for the shell, one bar per column and row that has a
figure; for the pseudo-terminal benchmark, one bar and one spread per contender and kind of
time that has a median), the spread of the rounds where the file has them, the commit, JDK, kernel and machine
in its title; the same file must draw the same bytes; a malformed file must be refused with its
name and the line at fault, leaving any earlier plot as it was.

Usage: check_plots.py SOURCE-DIR
"""
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

SOURCE = Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
REDRAW = SOURCE / "bench" / "plot" / "redraw"
RECORD = SOURCE / "bench" / "record"
RESULTS = SOURCE / "bench" / "results"
HERE = Path(__file__).resolve().parent
SVG = "{http://www.w3.org/2000/svg}"
DC_TITLE = "{http://purl.org/dc/elements/1.1/}title"


def redraw(out, *files):
    return subprocess.run([str(REDRAW), "--out", str(out), *map(str, files)],
                          capture_output=True, text=True, timeout=300)


def ids(svg, prefix):
    """The ids that start with prefix, and the element of each."""
    root = ET.parse(svg).getroot()  # raises on anything that is not well-formed XML
    return {e.get("id"): e for e in root.iter() if (e.get("id") or "").startswith(prefix)}


def title(svg):
    root = ET.parse(svg).getroot()
    return " ".join(t.text or "" for t in root.iter(DC_TITLE))


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def launch_header(path):
    text = path.read_text()
    return {k: re.search(rf"^{k}:\s+(.*)$", text, re.M).group(1) for k in ("commit", "JDK", "kernel", "machine")}


class Plots(unittest.TestCase):
    def setUp(self):
        self.out = Path(tempfile.mkdtemp(prefix="tavin-plots-"))

    def tearDown(self):
        shutil.rmtree(self.out)

    def draw(self, *files):
        run = redraw(self.out, *files)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def recorded(self, pattern, heading):
        """The latest result of that name and kind (its first line), and its plot, drawn."""
        files = [path for path in sorted(RESULTS.glob(pattern))
                 if path.read_text().startswith(heading)]
        self.assertTrue(files, f"no {pattern} in {RESULTS}")
        self.draw(*files)
        for path in files:
            with self.subTest(path.name):
                yield path, self.out / f"{path.stem}.svg"

    def test_every_recorded_launch_file(self):
        for path, svg in self.recorded("launch.txt", "launch benchmark"):
            kinds = set(re.findall(r"\b([a-z0-9_]+_us)=",
                                   "\n".join(re.findall(r"^RESULT fds=.*$", path.read_text(), re.M))))
            self.assertGreaterEqual(len(kinds), 9)
            self.assertEqual(set(ids(svg, "series-")), {f"series-{k}" for k in kinds})
            for value in launch_header(path).values():
                self.assertIn(value, title(svg))
            self.assertEqual(svg.with_suffix(".png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

    def test_every_recorded_shell_file(self):
        for path, svg in self.recorded("shell.md", "SQL shell against psql"):
            bars = ids(svg, "series-")
            self.assertLessEqual({"series-psql", "series-shell"}, {i.split("--")[0] for i in bars})
            # Every row of the table is a group of bars.
            rows = re.findall(r"^\|\s*([^|]*?)\s*\|", path.read_text(), re.M)[2:]
            self.assertGreaterEqual(len(rows), 3)
            groups = {i.split("--")[1] for i in bars}
            for row in rows:
                self.assertIn(re.sub(r"[^a-z0-9]+", "-", row.lower()).strip("-"), groups)

    HISTORY_LINE = re.compile(r"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}:\d{2}Z)?)\t([0-9a-f]{7,40})\t([^\t]+)\t(.+)")

    def history(self, path):
        """The runs of a history file, oldest first: (date, commit, machine, {name: value})."""
        lines = path.read_text().splitlines()
        self.assertTrue(lines and lines[0].startswith("# date\tcommit\tmachine\t"), path)
        runs = []
        for number, line in enumerate(lines[1:], 2):
            m = self.HISTORY_LINE.fullmatch(line)
            self.assertIsNotNone(m, f"{path}:{number}")
            figures = dict(figure.rsplit("=", 1) for figure in m.group(5).split("; "))
            for name, value in figures.items():
                self.assertRegex(value, r"^-?[0-9]+(\.[0-9]+)?$", f"{path}:{number}: {name}")
            runs.append((m.group(1), m.group(3), m.group(4), figures))
        self.assertTrue(runs, f"{path}: no run")
        return runs

    def test_each_latest_result_is_the_last_run_of_its_history(self):
        histories = sorted(RESULTS.glob("*-history.tsv"))
        latest = {p.stem: p for p in RESULTS.iterdir() if p.suffix in (".txt", ".md")}
        self.assertEqual({h.name[:-len("-history.tsv")] for h in histories}, set(latest))
        for history in histories:
            with self.subTest(history.name):
                runs = self.history(history)
                self.assertEqual([r[0] for r in runs], sorted(r[0] for r in runs), "oldest first")
                date, commit, machine, figures = runs[-1]
                # Thousands written 1,502 in a table are 1502 in the history.
                text = latest[history.name[:-len("-history.tsv")]].read_text().replace(",", "")
                self.assertIn(commit, text)
                # Every figure of the last run stands in the latest file (a record written by hand
                # of several benchmarks holds those of the others too).
                for name, value in figures.items():
                    self.assertIn(value, text, name)

    def test_a_new_run_becomes_the_latest_and_a_line_of_the_history(self):
        results = self.out / "results"
        runs = []
        for number, value in enumerate(("2273.0", "2101.5")):
            run = self.out / f"launch-run{number}.txt"
            run.write_text((HERE / "launch-rounds.txt").read_text().replace("pb_us=72011.2", f"pb_us={value}"))
            done = subprocess.run([str(RECORD), "--results", str(results), "launch", str(run)],
                                  capture_output=True, text=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            runs.append(run)
        self.assertEqual((results / "launch.txt").read_text(), runs[-1].read_text())
        self.assertEqual((results / "launch.svg").read_bytes()[:5], b"<?xml")
        history = self.history(results / "launch-history.tsv")
        self.assertEqual([r[3]["pb_us@19000"] for r in history], ["2273.0", "2101.5"])
        self.assertEqual(history[-1][1], "abc1234")

        # A file with no commit is refused, and neither the history nor the latest changes.
        before = (results / "launch-history.tsv").read_text()
        broken = self.out / "launch-broken.txt"
        broken.write_text(re.sub(r"^commit:.*$", "", runs[0].read_text(), flags=re.M))
        done = subprocess.run([str(RECORD), "--results", str(results), "launch", str(broken)],
                              capture_output=True, text=True, timeout=300)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("no commit", done.stderr)
        self.assertEqual((results / "launch-history.tsv").read_text(), before)
        self.assertEqual((results / "launch.txt").read_text(), runs[-1].read_text())

    def test_every_recorded_pty_file(self):
        for path, svg in self.recorded("pty*.md", "# Pseudo-terminal start"):
            self.check_pty(path, svg)

    def check_pty(self, path, svg):
        """A bar and a spread per contender and kind of time that has a median in the first
        table, and none for a cell without a figure; the header in the title."""
        text = path.read_text()
        table = re.search(r"^\|.*?(?=^[^|])", text, re.M | re.S).group(0).splitlines()
        head = [c.strip() for c in table[0].strip("|").split("|")]
        expected = set()
        for line in table[2:]:
            row = [c.strip() for c in line.strip("|").split("|")]
            for n, name in enumerate(head):
                if name.endswith(", median µs") and re.match(r"^[0-9]", row[n]):
                    expected.add(f"{slug(row[0])}--{slug(name[:-len(', median µs')])}")
        self.assertEqual(set(ids(svg, "series-")), {f"series-{e}" for e in expected})
        self.assertEqual(set(ids(svg, "spread-")), {f"spread-{e}" for e in expected})
        for key in ("commit", "JDK", "kernel", "machine"):
            self.assertIn(re.search(rf"^- {key}: (.*)$", text, re.M).group(1), title(svg))
        self.assertEqual(svg.with_suffix(".png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        return expected

    def test_pty_contenders_it_does_not_know_and_cells_without_a_figure(self):
        path = HERE / "pty-contenders.md"
        self.draw(path)
        drawn = self.check_pty(path, self.out / "pty-contenders.svg")
        self.assertEqual(drawn, {
            "nativeshell-on-a-pseudo-terminal-java--start-to-first-byte",
            "nativeshell-on-a-pseudo-terminal-java--start-to-end",
            "nativeshell-exec-no-terminal-java--start-to-end",
            "a-contender-it-does-not-know--start-to-first-byte",
            "a-contender-it-does-not-know--start-to-end",
            "script-qc-from-python-s-subprocess--start-to-first-byte",
            "script-qc-from-python-s-subprocess--start-to-end"})
        self.assertIn("10-13", title(self.out / "pty-contenders.svg"))

    def test_rounds_and_a_kind_of_launch_it_does_not_know(self):
        path = HERE / "launch-rounds.txt"
        self.draw(path)
        svg = self.out / "launch-rounds.svg"
        self.assertEqual(set(ids(svg, "series-")), {
            "series-native_shell_exec_us", "series-pb_us", "series-first_use_us",
            "series-c_vfork_us", "series-c_posix_spawn_us"})
        # A bar per count that has its rounds: first_use_us has them at 10 descriptors alone.
        spreads = ids(svg, "spread-")
        expected = {"native_shell_exec_us": 2, "pb_us": 2, "first_use_us": 1, "c_vfork_us": 2,
                    "c_posix_spawn_us": 2}
        self.assertEqual({i[len("spread-"):]: len([p for p in e.iter() if p.tag in (SVG + "path", SVG + "use")])
                          for i, e in spreads.items()}, expected)
        text = title(svg)
        for value in ("abc1234 with uncommitted changes", "a test's own figures",
                      "17.0.15+6-Debian-1deb12u1", "Linux 6.18.44-test x86_64", "AMD EPYC, 15 cores"):
            self.assertIn(value, text)

    def test_shell_columns_and_rows_it_does_not_know(self):
        self.draw(HERE / "shell-columns.md")
        svg = self.out / "shell-columns.svg"
        less = "shell-less-start-and-exit-990-ms"
        self.assertEqual(set(ids(svg, "series-")), {f"series-{b}" for b in (
            "psql--c-into-dev-null", "shell--c-into-dev-null", f"{less}--c-into-dev-null",
            "psql--c-into-a-pipe", "shell--c-into-a-pipe", f"{less}--c-into-a-pipe",
            "psql--first-page-in-less", "shell--first-page-in-less",
            "psql--timing-of-one-row", "shell--start-and-exit")})
        for value in ("commit abc1234", "openjdk version", "kernel 6.18.44-test", "15 cores, x86_64"):
            self.assertIn(value, title(svg))

    def test_same_file_same_bytes(self):
        path = HERE / "launch-rounds.txt"
        self.draw(path)
        first = (self.out / "launch-rounds.svg").read_bytes()
        self.draw(path)
        self.assertEqual((self.out / "launch-rounds.svg").read_bytes(), first)

    # (fixture, line changed, what it becomes, line named in the refusal, words of the refusal); a
    # header without a line it needs is refused at the header's first line.
    MALFORMED = [
        ("launch-rounds.txt", 13, 13, "RESULT fds=10 native_shell_exec_us=86.6 pb_us=slow",
         "'slow' is not a number"),
        ("launch-rounds.txt", 13, 13, "RESULT fds=ten native_shell_exec_us=86.6", "not a count of descriptors"),
        ("launch-rounds.txt", 13, 13, "RESULT fds=10 native_shell_exec_us", "is not key=value"),
        ("launch-rounds.txt", 14, 14, "ROUNDS fds=10 native_shell_exec_us=84.0,fast,86.0", "round 2"),
        ("launch-rounds.txt", 14, 14, "ROUNDS fds=1000 native_shell_exec_us=84.0,85.0", "with no RESULT"),
        ("launch-rounds.txt", 25, 25, "RESULT fds=10 native_shell_exec_us=81.0", "again (first on line 13)"),
        ("launch-rounds.txt", 35, 35, "RESULT shell_lookup_ns=fast", "'fast' is not a number"),
        ("launch-rounds.txt", 5, 2, "kernl:    Linux 6.18.44-test x86_64", "no 'kernel:' line"),
        ("launch-rounds.txt", 3, 3, "library /work/build/lib/libtavin.so", "is not 'name: value'"),
        ("shell-columns.md", 7, 7, "| -c into a pipe       | 1616 | 19x9 | 959 |", "'19x9' is not a number"),
        ("shell-columns.md", 6, 6, "| -c into /dev/null    | 1876 | 1990 |", "3 cells where the header has 4"),
        ("shell-columns.md", 7, 8, "", "a table line apart from the table"),
        ("shell-columns.md", 2, 2, "openjdk version \"17.0.15\"; kernel 6.18.44-test", "names no commit"),
        ("pty-contenders.md", 16, 16, "| script -qc | 2453.3 | 22x4.9 | 2724.7 | 12950.4 | 12714.4 | 13239.0 | 100 |",
         "'22x4.9' is not a number"),
        ("pty-contenders.md", 16, 16, "| script -qc | 2453.3 | 2284.9 | 2724.7 |", "4 cells where the header has 8"),
        ("pty-contenders.md", 12, 12, "| contender | start to first byte, median µs | start to first byte, p90 µs"
         " | start to first byte, p10 µs | start to end, median µs | start to end, p10 µs | start to end, p90 µs"
         " | rounds |", "is not followed by 'start to first byte, p10 µs' and 'start to first byte, p90 µs'"),
        ("pty-contenders.md", 7, 2, "- kernl: Linux 6.18.44-test x86_64", "no '- kernel:' line"),
    ]

    def test_malformed_files_are_refused_at_their_line(self):
        for fixture, line, named, becomes, words in self.MALFORMED:
            with self.subTest(f"{fixture}:{line}: {becomes}"):
                lines = (HERE / fixture).read_text().splitlines()
                lines[line - 1] = becomes
                broken = self.out / "in" / fixture
                broken.parent.mkdir(exist_ok=True)
                broken.write_text("\n".join(lines) + "\n")
                run = redraw(self.out, broken)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(f"{broken}:{named}: ", run.stderr)
                self.assertIn(words, run.stderr)
                self.assertFalse((self.out / f"{broken.stem}.svg").exists())

    def test_a_refused_file_leaves_the_plot_it_had(self):
        good = self.out / "in" / "launch-rounds.txt"
        good.parent.mkdir()
        shutil.copy(HERE / "launch-rounds.txt", good)
        self.draw(good)
        plot = (self.out / "launch-rounds.svg").read_bytes()
        good.write_text(good.read_text().replace("pb_us=72011.2", "pb_us=7201l.2"))
        run = redraw(self.out, good)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(f"{good}:25: ", run.stderr)
        self.assertEqual((self.out / "launch-rounds.svg").read_bytes(), plot)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         ["in", "launch-rounds.png", "launch-rounds.svg"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
