"""Robustness of the first input: a merge killed at any moment, writes that fail on a full or
too small file system, two runs started at once in one installation, another program or run
writing the first input meanwhile, inputs that must not be merged, special files, settings that
ask too much, and what killed runs leave behind. Whatever happens, the first input is either
byte for byte the original or the complete result (or what another program made of it), and a
run that fails says why and ends with exit status 1.
"""
import fcntl
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import dbfread

from raw_dbf import table_bytes, write_table
from zuvrex_testlib import (LEDGER_FILE, valid_tin, CANNOT_OPEN_INPUT, CANNOT_OPEN_SORTED, ENTRY_ERROR_CAPTION,
                            ERROR_CAPTION, LOG_FILE, NOT_DELIVERED, RUN_TIMEOUT_SECONDS,
                            Installation, file_bytes, read_log)

COMMON = {"PERIOD": 3, "RIK": 2010, "KOD": "12345678", "TYP": 0}
# What a kill may leave beside a file that was being written: the unfinished copy or log.
LEFTOVER_TEMP = re.compile(r"^~Zuvrex5-.+\.tmp$")
# Every file the tool names as its own: those, and a former first input waiting under its name of
# its own ("~Zuvrex5-A.DBF.BAK") until it becomes the .BAK.
OWN_FILE = re.compile(r"^~Zuvrex5-")
LETTERS = "0123456789abcdefghijklmnopqrstuvwxyz"


def check_letters(text, count):
    """The letters that end the names the tool makes (FNV-1a of the name before them)."""
    value = 2166136261
    for byte in text.encode("utf-8"):
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    letters = ""
    for _ in range(count):
        letters += LETTERS[value % 36]
        value //= 36
    return letters


def temp_name(name, random="abcde"):
    """A name the tool could give a temporary file of `name`: it may take it for a leftover."""
    stem = f"~Zuvrex5-{name}.{random}"
    return stem + check_letters(stem, 3) + ".tmp"


def former_name(name):
    """Where the first input `name` waits from the moment the result takes its place until the
    run has said that it delivered."""
    return f"~Zuvrex5-{name}.BAK"


def report_rows(seed, count, tins=None, amount=1.25):
    """`count` ordinary rows with TINs drawn from `tins` distinct numbers (so that inputs
    overlap and rows merge), income kinds 1, 2 and 101, some with a hire date."""
    rng = random.Random(seed)
    tins = tins or count
    rows = []
    for number in range(1, count + 1):
        rows.append({"NP": number, "TIN": valid_tin(100000000 + rng.randrange(tins)),
                     "S_NAR": amount, "S_DOX": amount, "S_TAXN": amount / 5,
                     "S_TAXP": amount / 5, "OZN_DOX": rng.choice((1, 2, 101)),
                     "D_PRIYN": b"20100101" if number % 3 == 0 else None})
    return rows


def header_of(data):
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    return count, header_length, record_length


def assert_whole_table(test, path, read_records=True):
    """Fails unless `path` is a complete table: its size is exactly what its header says and
    (with `read_records`) dbfread reads as many records as the header counts. Returns the
    records, or None without `read_records`."""
    data = file_bytes(path)
    test.assertGreaterEqual(len(data), 32, path)
    count, header_length, record_length = header_of(data)
    test.assertEqual(len(data), header_length + count * record_length + 1, f"{path}: size")
    test.assertEqual(data[-1:], b"\x1a", f"{path}: end-of-file mark")
    if not read_records:
        return None
    records = list(dbfread.DBF(path, encoding="cp1251", ignore_missing_memofile=True))
    test.assertEqual(len(records), count, f"{path}: records")
    return records


def without_date(data):
    """A table's bytes without its last-update date (bytes 1-3), which is the day it was
    written."""
    return data[:1] + data[4:]


def limited_to(size):
    """A preexec function: files the process writes cannot grow beyond `size` bytes. SIGXFSZ
    keeps its default action, which ends a process that writes beyond the limit: the tool must
    ignore it itself, so that the write fails with EFBIG and the run says why."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def run_tool(inst, *arguments, preexec_fn=None):
    return subprocess.run([inst.exe] + [str(a) for a in arguments], cwd=inst.dir,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_TIMEOUT_SECONDS, preexec_fn=preexec_fn)


def describe(completed):
    return (f"exit={completed.returncode}\nstderr:\n"
            f"{completed.stderr.decode('utf-8', 'replace')}")


class InterruptedRunTest(unittest.TestCase):
    """Kills (SIGKILL) a merge of three large inputs at many moments: while it reads, merges,
    writes the work and result tables, delivers, and writes the logs."""

    ROWS = 10000  # per input

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)
        self.inputs = ["A.DBF", "B.DBF", "C.DBF"]
        for seed, name in enumerate(self.inputs):
            write_table(self.inst.path(name), report_rows(seed, self.ROWS, tins=self.ROWS * 2),
                        common=COMMON)
        self.first = self.inst.path("A.DBF")
        self.original = file_bytes(self.first)

        # The result of an uninterrupted run, and how long such a run takes.
        reference = Installation()
        self.addCleanup(reference.cleanup)
        for name in self.inputs:
            shutil.copy(self.inst.path(name), reference.path(name))
        started = time.monotonic()
        completed = run_tool(reference, *self.inputs, "4")
        self.duration = time.monotonic() - started
        self.assertEqual(completed.returncode, 0, describe(completed))
        self.reference = file_bytes(reference.path("A.DBF"))
        # The result is a valid table, whose last row is the total row.
        records = assert_whole_table(self, reference.path("A.DBF"))
        self.assertEqual((records[-1]["NP"], records[-1]["TIN"]), (99999, "XXXXXXXXXX"))

    def start(self):
        return subprocess.Popen([self.inst.exe] + self.inputs + ["4"], cwd=self.inst.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def kill_after(self, seconds):
        process = self.start()
        time.sleep(seconds)
        process.kill()
        process.wait()

    def kill_when_appears(self, prefix):
        """Kills the run as soon as a new file whose name starts with `prefix` shows up in the
        installation: the moment a table is being written back, the result is being copied
        beside the first input, or the log is being written."""
        before = set(os.listdir(self.inst.dir))
        process = self.start()
        deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
        while process.poll() is None and time.monotonic() < deadline:
            if any(name.startswith(prefix) for name in set(os.listdir(self.inst.dir)) - before):
                break
        process.kill()
        process.wait()

    def check_first_input(self):
        """'original' or 'result'; fails when the first input is anything else."""
        data = file_bytes(self.first)
        if data == self.original:
            return "original"
        assert_whole_table(self, self.first, read_records=False)
        self.assertEqual(without_date(data), without_date(self.reference),
                         "the first input is neither the original nor the complete result")
        return "result"

    def test_killed_run_leaves_first_input_original_or_complete(self):
        moments = [("after %.0f%% of a run" % (fraction * 100), self.kill_after,
                    fraction * self.duration)
                   for fraction in (0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.8, 0.9, 1.0, 1.1)]
        moments += [(f"when {prefix} appears", self.kill_when_appears, prefix)
                    for prefix in ("~Zuvrex5-sorted.DBF.", "~Zuvrex5-template.dbf.",
                                   "~Zuvrex5-A.DBF.", "ZuvrLOG")]
        outcomes = set()
        for name, kill, when in moments:
            with self.subTest(name):
                with open(self.first, "wb") as handle:
                    handle.write(self.original)
                kill(when)
                outcomes.add(self.check_first_input())
                # The installed tables are never left half written either.
                assert_whole_table(self, self.inst.path("sorted.DBF"), read_records=False)
                assert_whole_table(self, self.inst.path("template.dbf"), read_records=False)
        # The kills fell both before and after the delivery.
        self.assertEqual(outcomes, {"original", "result"})

        # Whatever the kills left (unfinished copies beside replaced files), a normal run works.
        leftovers = set(self.inst.names()) - set(
            self.inputs + ["Zuvrex5", "sorted.DBF", "template.dbf"])
        for name in leftovers:
            self.assertTrue(LEFTOVER_TEMP.match(name) or name in (LOG_FILE, LEDGER_FILE) or
                            re.fullmatch(r"ZuvrLOG\d*\.TXT", name) or
                            name in ("A.BAK", former_name("A.DBF")), name)
        # Every run started from the original, so a kept former first input is the original.
        for name in ("A.BAK", former_name("A.DBF")):
            if name in leftovers:
                self.assertEqual(file_bytes(self.inst.path(name)), self.original)
        with open(self.first, "wb") as handle:
            handle.write(self.original)
        completed = run_tool(self.inst, *self.inputs, "4")
        self.assertEqual(completed.returncode, 0, describe(completed))
        self.assertEqual(without_date(file_bytes(self.first)), without_date(self.reference))


class DiskFaultTest(unittest.TestCase):
    """Writes that fail: a file size limit (EFBIG) for the work table, the result table and the
    log file, a full file system (ENOSPC) for the delivery beside the first input."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)
        self.first = self.inst.path("A.DBF")

    def write_inputs(self, first_rows, second_rows):
        write_table(self.first, first_rows, common=COMMON)
        write_table(self.inst.path("B.DBF"), second_rows, common=COMMON)
        return file_bytes(self.first)

    def assertFailedCleanly(self, completed, original, reason):
        stderr = completed.stderr.decode("utf-8")
        # Exit status 1, not the end by SIGXFSZ that a file size limit brings by default.
        self.assertEqual(completed.returncode, 1, describe(completed))
        self.assertIn(ENTRY_ERROR_CAPTION, stderr)
        self.assertRegex(stderr, reason)
        self.assertEqual(file_bytes(self.first), original)
        self.assertEqual(self.inst.log_names(), [])
        for table in ("sorted.DBF", "template.dbf"):
            assert_whole_table(self, self.inst.path(table))
        self.assertEqual([n for n in self.inst.names() if LEFTOVER_TEMP.match(n)], [])

    def assertNextRunSucceeds(self):
        completed = run_tool(self.inst, "A.DBF", "B.DBF", "4")
        self.assertEqual(completed.returncode, 0, describe(completed))
        assert_whole_table(self, self.first)

    def test_tables_that_cannot_be_written_back(self):
        # 30 + 30 rows of distinct people: the work table holds 60 records (6635 bytes), the
        # result table one more, the total row (6737 bytes).
        header = 32 + 32 * 15 + 1
        work_size = header + 60 * 102 + 1
        cases = [
            ("work table", work_size - 1, r"sorted\.DBF.*File too large"),
            ("result table", work_size, r"template\.dbf.*File too large"),
        ]
        for name, limit, reason in cases:
            with self.subTest(name):
                original = self.write_inputs(report_rows(1, 30, tins=10 ** 6),
                                             report_rows(2, 30, tins=10 ** 6))
                completed = run_tool(self.inst, "A.DBF", "B.DBF", "4",
                                     preexec_fn=limited_to(limit))
                self.assertFailedCleanly(completed, original, reason)
                self.assertNextRunSucceeds()
                for log in self.inst.log_names():
                    os.remove(self.inst.path(log))

    def test_logs_that_do_not_fit_fail_the_run_before_the_delivery(self):
        # One person in 400 rows: tiny tables, but a log line for every row found again, so the
        # logs (16 KB each) are what does not fit under the limit.
        rows = [{"NP": n, "TIN": "1000000000", "S_DOX": 1.0, "OZN_DOX": 101}
                for n in range(1, 401)]
        original = self.write_inputs(rows[:1], rows)
        completed = run_tool(self.inst, "A.DBF", "B.DBF", "4", preexec_fn=limited_to(4096))

        self.assertFailedCleanly(completed, original, r"File too large")
        self.assertIn(f'Журнал работы не удалось записать: "{self.inst.path(LOG_FILE)}"',
                      completed.stderr.decode("utf-8"))
        # The logs are written before the delivery: it never happened, and no log file or
        # temporary file of one is left.
        self.assertEqual(self.inst.names(), ["A.DBF", "B.DBF", "Zuvrex5", "sorted.DBF",
                                             "template.dbf"])

        completed = run_tool(self.inst, "A.DBF", "B.DBF", "4")
        self.assertEqual(completed.returncode, 0, describe(completed))
        self.assertEqual(read_log(self.inst.path(LOG_FILE))[-2:],
                         ["Результат сохранен успешно.", "Сохраняем отчет"])
        self.assertEqual([(r["TIN"], r["S_DOX"]) for r in assert_whole_table(self, self.first)],
                         [("1000000000", 401.0), ("XXXXXXXXXX", 401.0)])

    def test_full_file_system_under_the_first_input(self):
        """The first input lives on a 16 KiB file system that holds it but not the result."""
        if shutil.which("unshare") is None:
            self.skipTest("unshare (util-linux) is not installed")
        sub = self.inst.subdir("install", "sub")
        prepared = self.inst.path("prepared.DBF")
        write_table(prepared, report_rows(1, 1), common=COMMON)
        write_table(self.inst.path("B.DBF"), report_rows(2, 300, tins=10 ** 6), common=COMMON)
        out = tempfile.mkdtemp(prefix="zuvrex_fault_")
        self.addCleanup(shutil.rmtree, out, True)
        # The mount exists only inside a private mount namespace: nothing outside sees it.
        script = """
            mount -t tmpfs -o size=16k tmpfs "$1" || exit 97
            cp "$2" "$1/A.DBF"
            status=0
            ./Zuvrex5 sub/A.DBF B.DBF 4 || status=$?
            cp "$1/A.DBF" "$3/A.after"
            ls -a "$1" > "$3/names"
            exit $status
        """
        completed = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", sub,
             prepared, out], cwd=self.inst.dir, stdin=subprocess.DEVNULL, capture_output=True,
            timeout=RUN_TIMEOUT_SECONDS)
        if completed.returncode == 97 or (completed.returncode != 1 and
                                          b"unshare" in completed.stderr):
            self.skipTest("mounting a file system is not permitted here: " +
                          completed.stderr.decode("utf-8", "replace").strip())

        self.assertEqual(completed.returncode, 1, describe(completed))
        self.assertIn("No space left on device", completed.stderr.decode("utf-8"))
        self.assertEqual(file_bytes(os.path.join(out, "A.after")), file_bytes(prepared))
        with open(os.path.join(out, "names")) as handle:
            self.assertEqual(sorted(handle.read().split()), [".", "..", "A.DBF"])
        # The run tells in its log that the result was not delivered; it stays in template.dbf.
        self.assertEqual(read_log(self.inst.path(LOG_FILE))[-2:],
                         ["Результат сохранить не удалось.", "Сохраняем отчет"])
        self.assertEqual(len(assert_whole_table(self, self.inst.path("template.dbf"))), 302)

    def test_log_that_fails_after_the_delivery_does_not_undo_it(self):
        """The room of the logs is reserved before the delivery, so only a rename can fail after
        it: here a folder takes the log's name while the run is held just before delivering.
        The result stands, and the run must not tell the user to merge again."""
        original = self.write_inputs(report_rows(1, 5), report_rows(2, 5))
        run = start_stopped_at(self.inst, "delivery", "A.DBF", "B.DBF", "4")
        os.mkdir(self.inst.path(LOG_FILE))
        os.mkdir(self.inst.path(LOG_FILE, "inside"))
        status, stderr = go_on(run)

        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr.split("\n")[:2], [
            "Результат записан в первый входной файл, повторно запускать программу не нужно.",
            f'Журнал работы не удалось записать: "{self.inst.path(LOG_FILE)}"'])
        self.assertNotEqual(file_bytes(self.first), original)
        self.assertEqual(file_bytes(self.first), file_bytes(self.inst.path("template.dbf")))
        self.assertEqual(temp_files(self.inst.dir), [])


class ConcurrentRunsTest(unittest.TestCase):
    """Two runs in one installation share its work table, result table and log files."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)

    def test_two_runs_started_at_once(self):
        write_table(self.inst.path("B.DBF"), report_rows(9, 20000, tins=30000), common=COMMON)
        firsts = {"A1.DBF": report_rows(1, 50), "A2.DBF": report_rows(2, 60)}
        for round_number in range(3):
            with self.subTest(round=round_number):
                originals = {}
                for name, rows in firsts.items():
                    write_table(self.inst.path(name), rows, common=COMMON)
                    originals[name] = file_bytes(self.inst.path(name))
                runs = {name: subprocess.Popen([self.inst.exe, name, "B.DBF", str(period)],
                                               cwd=self.inst.dir, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        for period, name in enumerate(firsts, 4)}
                outcomes = {name: (run.wait(RUN_TIMEOUT_SECONDS), run.stderr.read().decode())
                            for name, run in runs.items()}
                for run in runs.values():
                    run.stdout.close()
                    run.stderr.close()
                winners = [n for n, (status, _) in outcomes.items() if status == 0]
                losers = [n for n, (status, _) in outcomes.items() if status != 0]
                self.assertEqual(len(winners), 1, outcomes)
                winner, loser = winners[0], losers[0]

                status, stderr = outcomes[loser]
                self.assertEqual(status, 1, stderr)
                self.assertIn(CANNOT_OPEN_SORTED, stderr)
                self.assertIn("is in use by another program", stderr)
                self.assertIn(ENTRY_ERROR_CAPTION, stderr)
                self.assertEqual(file_bytes(self.inst.path(loser)), originals[loser])

                records = assert_whole_table(self, self.inst.path(winner))
                self.assertEqual(records[-1]["TIN"], "XXXXXXXXXX")
                self.assertEqual(file_bytes(self.inst.path(winner)),
                                 file_bytes(self.inst.path("template.dbf")))
                # One log per successful run: the winner's, whole, in both files.
                numbered = ["ZuvrLOG.TXT"] + [f"ZuvrLOG{n}.TXT" for n in range(1, round_number + 1)]
                self.assertEqual(self.inst.log_names(), sorted([LOG_FILE] + numbered))
                log = read_log(self.inst.path(LOG_FILE))
                self.assertIn(f'Добавляем данные из "{winner}"', log)
                self.assertNotIn(f'Добавляем данные из "{loser}"', log)
                self.assertEqual(log[-2:], ["Результат сохранен успешно.", "Сохраняем отчет"])
                self.assertEqual(read_log(self.inst.path(numbered[-1])), log)

    def test_run_that_finds_the_work_table_held_touches_nothing(self):
        """While another run holds the work table, a run fails without touching the result
        table (the other run may be about to deliver it), its first input or the logs, also
        when its inputs hold only service rows and the result pass is the first step that
        needs the work table."""
        # An earlier run left its result in template.dbf.
        write_table(self.inst.path("A.DBF"), report_rows(1, 5), common=COMMON)
        completed = run_tool(self.inst, "A.DBF", "4")
        self.assertEqual(completed.returncode, 0, describe(completed))
        for log in self.inst.log_names():
            os.remove(self.inst.path(log))

        cases = [("ordinary rows", [{"NP": 1, "TIN": "1000000000", "S_DOX": 1.0}]),
                 ("service rows only", [{"NP": 99999, "TIN": "XXXXXXXXXX", "S_DOX": 1.0}])]
        for name, rows in cases:
            with self.subTest(name), open(self.inst.path("sorted.DBF"), "rb") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                write_table(self.inst.path("A.DBF"), rows, common=COMMON)
                before = {n: file_bytes(self.inst.path(n))
                          for n in ("A.DBF", "sorted.DBF", "template.dbf")}

                completed = run_tool(self.inst, "A.DBF", "4")

                self.assertEqual(completed.returncode, 1, describe(completed))
                stderr = completed.stderr.decode("utf-8")
                self.assertIn(CANNOT_OPEN_SORTED, stderr)
                self.assertIn(ENTRY_ERROR_CAPTION, stderr)
                for file_name, data in before.items():
                    self.assertEqual(file_bytes(self.inst.path(file_name)), data, file_name)
                self.assertEqual(self.inst.log_names(), [])


def start_stopped_at(inst, moment, *arguments, cwd=None):
    """Starts the tool and waits until it has stopped itself at `moment` (the test-only stop of
    the platform layer, asked for with ZUVREX_TEST_STOP_AT). Returns the stopped process; send
    it SIGCONT to let it go on."""
    env = dict(os.environ, ZUVREX_TEST_STOP_AT=moment)
    process = subprocess.Popen([inst.exe] + [str(a) for a in arguments], cwd=cwd or inst.dir,
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    _, status = os.waitpid(process.pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        raise AssertionError(f"the run did not stop at {moment}: status {status}")
    return process


def go_on(process):
    """Continues a stopped run and waits for its end; returns (exit status, standard error)."""
    os.kill(process.pid, signal.SIGCONT)
    _, stderr = process.communicate(timeout=RUN_TIMEOUT_SECONDS)
    return process.returncode, stderr.decode("utf-8")


def temp_files(directory):
    """The files in `directory` that the tool names as its own: temporary files, and former first
    inputs still waiting to become the .BAK."""
    return sorted(n for n in os.listdir(directory) if OWN_FILE.match(n))


class LostUpdateTest(unittest.TestCase):
    """The first input is written by someone else while a run works on it: the run must not
    deliver over it, and the other program's file stays as it is."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)
        self.reports = self.inst.subdir("reports")
        self.first = os.path.join(self.reports, "A.DBF")

    def report(self, name, rows):
        return write_table(os.path.join(self.reports, name), rows, common=COMMON)

    def assertRefusedDelivery(self, status, stderr):
        self.assertEqual(status, 1, stderr)
        self.assertEqual(stderr.split("\n")[-5:], [
            "Файл «A.DBF» изменила другая программа во время работы; результат в него не "
            "записан, ее изменения сохранены.",
            stderr.split("\n")[-4], ERROR_CAPTION, NOT_DELIVERED, ""], stderr)
        self.assertIn("cannot replace 'A.DBF'", stderr)
        self.assertEqual(read_log(self.inst.path(LOG_FILE))[-2:], [NOT_DELIVERED,
                                                                   "Сохраняем отчет"])
        self.assertEqual(temp_files(self.reports), [])

    def test_another_program_writes_the_first_input_meanwhile(self):
        other = raw_table([{"NP": 1, "TIN": "7000000004", "S_DOX": 7.0}])

        def replaced(path):
            with open(path + ".new", "wb") as handle:
                handle.write(other)
            os.replace(path + ".new", path)

        def rewritten_in_place(path):
            # Same file, same size, other bytes. A file's time moves on in steps of a few
            # milliseconds: the pause makes sure the write gives it a new one.
            time.sleep(0.05)
            data = bytearray(file_bytes(path))
            data[-3] = ord("9") if data[-3] != ord("9") else ord("8")
            with open(path, "r+b") as handle:
                handle.write(data)

        def appended_to(path):
            with open(path, "ab") as handle:
                handle.write(b"more")

        def removed(path):
            os.remove(path)

        cases = [("replaced by another file", replaced),
                 ("rewritten in place", rewritten_in_place),
                 ("appended to", appended_to),
                 ("removed", removed)]
        for name, change in cases:
            with self.subTest(name):
                self.report("A.DBF", report_rows(1, 20))
                self.report("B.DBF", report_rows(2, 20))
                run = start_stopped_at(self.inst, "delivery", "A.DBF", "B.DBF", "4",
                                       cwd=self.reports)
                change(self.first)
                left = file_bytes(self.first) if os.path.exists(self.first) else None

                self.assertRefusedDelivery(*go_on(run))
                self.assertEqual(file_bytes(self.first) if os.path.exists(self.first) else None,
                                 left)

    def test_two_installations_deliver_to_one_first_input(self):
        """Run X is held just before its delivery while run Y, of another installation, merges
        the same first input with another second input and delivers. X must not deliver over
        Y's result: the report would lose Y's second input."""
        other = Installation()
        self.addCleanup(other.cleanup)
        self.report("A.DBF", report_rows(1, 20))
        self.report("BX.DBF", [{"NP": 1, "TIN": "8000000003", "S_DOX": 8.0}])
        self.report("BY.DBF", [{"NP": 1, "TIN": "9000000002", "S_DOX": 9.0}])

        x = start_stopped_at(self.inst, "delivery", "A.DBF", "BX.DBF", "4", cwd=self.reports)
        y = other.run("A.DBF", "BY.DBF", "4", cwd=self.reports)
        self.assertEqual(y.returncode, 0, y.describe())
        self.assertRefusedDelivery(*go_on(x))

        self.assertEqual(file_bytes(self.first), file_bytes(other.path("template.dbf")))
        tins = {r["TIN"] for r in assert_whole_table(self, self.first)}
        self.assertIn("9000000002", tins)
        self.assertNotIn("8000000003", tins)
        # X's result stays in its own template.dbf.
        self.assertIn("8000000003",
                      {r["TIN"] for r in assert_whole_table(self, self.inst.path("template.dbf"))})


def raw_table(rows):
    """The bytes of a report table with `rows`."""
    return table_bytes(rows, common=COMMON)


class RefusedInputsTest(unittest.TestCase):
    """Inputs that must not be merged are refused before anything is changed: the tool's own
    work and result tables, one file given twice, under any name, an input that is the first
    input's .BAK (the delivery would replace it), and the installation's own log as the first
    input (the log would be put in its place)."""

    def test_own_tables_logs_backups_and_files_given_twice(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        write_table(inst.path("A.DBF"), report_rows(1, 5), common=COMMON)
        write_table(inst.path("B.DBF"), report_rows(2, 5), common=COMMON)
        # An earlier run left its report in the work and result tables, and its logs.
        completed = run_tool(inst, "B.DBF", "4")
        self.assertEqual(completed.returncode, 0, describe(completed))
        os.link(inst.path("A.DBF"), inst.path("HARD.DBF"))
        os.symlink("A.DBF", inst.path("LINK.DBF"))
        os.symlink("sorted.DBF", inst.path("S_LINK.DBF"))
        os.symlink("Zuvrex5.LOG", inst.path("L_LINK.DBF"))
        for backup in ("A.BAK", "X.BAK.BAK"):
            write_table(inst.path(backup), report_rows(3, 5), common=COMMON)
        write_table(inst.path("X.BAK"), report_rows(4, 5), common=COMMON)

        own = "Входной файл является таблицей самой программы: "
        twice = "Один и тот же файл указан входным дважды: "
        backup = ("Входной файл является резервной копией первого входного файла, которую "
                  "заменит результат: ")
        log = "Первым входным файлом указан журнал самой программы: "
        same = "is the same file as"
        cases = [
            ("the work table", ["sorted.DBF", "B.DBF"], own + '"sorted.DBF"', same),
            ("the result table", ["A.DBF", "template.dbf"], own + '"template.dbf"', same),
            ("the work table by another path", ["A.DBF", "../install/sorted.DBF"],
             own + '"../install/sorted.DBF"', same),
            ("a link to the work table", ["A.DBF", "S_LINK.DBF"], own + '"S_LINK.DBF"', same),
            ("one file twice", ["A.DBF", "A.DBF"], twice + '"A.DBF" и "A.DBF"', same),
            ("a hard link to the first input", ["A.DBF", "B.DBF", "HARD.DBF"],
             twice + '"A.DBF" и "HARD.DBF"', same),
            ("a symbolic link to the first input", ["LINK.DBF", "B.DBF", "A.DBF"],
             twice + '"LINK.DBF" и "A.DBF"', same),
            ("the first input's backup", ["A.DBF", "B.DBF", "A.BAK"], backup + '"A.BAK"',
             "is the backup of the first input"),
            ("the backup of a first input named .BAK", ["X.BAK", "X.BAK.BAK"],
             backup + '"X.BAK.BAK"', "is the backup of the first input"),
            ("the backup of a link", ["LINK.DBF", "A.BAK"], backup + '"A.BAK"',
             "is the backup of the first input"),
            ("the log", ["Zuvrex5.LOG", "B.DBF"], log + '"Zuvrex5.LOG"', same),
            ("a numbered log", ["ZuvrLOG.TXT", "B.DBF"], log + '"ZuvrLOG.TXT"', same),
            ("a link to the log", ["L_LINK.DBF", "B.DBF"], log + '"L_LINK.DBF"', same),
        ]
        for name, inputs, reason, detail in cases:
            with self.subTest(name):
                before = inst.snapshot()
                completed = run_tool(inst, *inputs, "4")
                self.assertEqual(completed.returncode, 1, describe(completed))
                # The reason, then the box.
                lines = completed.stderr.decode("utf-8").split("\n")
                self.assertEqual(lines[0], reason, describe(completed))
                self.assertIn(detail, lines[1])
                self.assertEqual(lines[2], ENTRY_ERROR_CAPTION, describe(completed))
                # Nothing changed, no log written, no temporary file.
                self.assertTrue(inst.snapshot() == before, name)


class SpecialFilesTest(unittest.TestCase):
    """A named pipe where an input or the settings file should be must not keep the run waiting
    for a writer (while it holds the work table); the run ends at once and says why."""

    TIME_LIMIT_SECONDS = 10

    def test_named_pipes_and_a_directory(self):
        def pipe(path):
            os.mkfifo(path)

        def directory(path):
            os.mkdir(path)

        settings_refused = ["Файл настроек не является обычным файлом: "]
        cases = [
            ("a named pipe as the first input", "A.DBF", pipe, ["A.DBF", "B.DBF"],
             [ERROR_CAPTION, CANNOT_OPEN_INPUT, "cannot open 'A.DBF': it is not a regular file"]),
            ("a named pipe as the second input", "B.DBF", pipe, ["A.DBF", "B.DBF"],
             [ERROR_CAPTION, CANNOT_OPEN_INPUT, "cannot open 'B.DBF': it is not a regular file"]),
            ("a named pipe as the settings file", "Zuvrex5.INI", pipe, ["A.DBF", "B.DBF"],
             settings_refused),
            ("a directory as the settings file", "Zuvrex5.INI", directory, ["A.DBF", "B.DBF"],
             settings_refused),
        ]
        for name, special, make, inputs, expected in cases:
            with self.subTest(name):
                inst = Installation()
                self.addCleanup(inst.cleanup)
                for seed, input_name in enumerate(("A.DBF", "B.DBF"), 1):
                    if input_name != special:
                        write_table(inst.path(input_name), report_rows(seed, 5), common=COMMON)
                make(inst.path(special))
                first = file_bytes(inst.path("A.DBF")) if special != "A.DBF" else None

                completed = subprocess.run(
                    [inst.exe] + inputs + ["4"], cwd=inst.dir, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=self.TIME_LIMIT_SECONDS)

                self.assertEqual(completed.returncode, 1, describe(completed))
                stderr = completed.stderr.decode("utf-8")
                for text in expected:
                    self.assertIn(text, stderr)
                if special == "Zuvrex5.INI":
                    self.assertIn(f'"{inst.path("Zuvrex5.INI")}"', stderr)
                self.assertIn(ENTRY_ERROR_CAPTION, stderr)
                if first is not None:
                    self.assertEqual(file_bytes(inst.path("A.DBF")), first)
                self.assertEqual(inst.log_names(), [])
                self.assertEqual(temp_files(inst.dir), [])


def memory_limited(exe, megabytes):
    """(preexec function, environment) that keep the process within `megabytes` of memory: an
    address-space limit, or for a build with AddressSanitizer (which reserves terabytes of
    address space at start) its own limit on resident memory."""
    env = dict(os.environ)
    if b"__asan_init" in file_bytes(exe):
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + f"hard_rss_limit_mb={megabytes}"
        return None, env
    size = megabytes << 20

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return limit, env


class OutOfMemoryTest(unittest.TestCase):
    def test_running_out_of_memory_is_told_with_the_step_of_the_run(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        if b"__asan_init" in file_bytes(inst.exe):
            self.skipTest("AddressSanitizer ends a process at its memory limit")
        original = file_bytes(write_table(inst.path("A.DBF"), report_rows(1, 5), common=COMMON))
        rows = report_rows(2, 60000, tins=10 ** 6)
        for number, values in enumerate(rows):
            values["NP"] = number % 90000 + 1
        write_table(inst.path("B.DBF"), rows, common=COMMON)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (24 << 20, 24 << 20))

        completed = run_tool(inst, "A.DBF", "B.DBF", "4", preexec_fn=limit)

        self.assertEqual(completed.returncode, 1, describe(completed))
        lines = completed.stderr.decode("utf-8").split("\n")
        self.assertEqual(lines[:2], ["Не хватает памяти при чтении входного файла «B.DBF».",
                                     "std::bad_alloc"])
        self.assertIn(ENTRY_ERROR_CAPTION, lines)
        self.assertEqual(file_bytes(inst.path("A.DBF")), original)
        self.assertEqual(inst.log_names(), [])
        self.assertEqual(temp_files(inst.dir), [])


class ExtraRowLimitTest(unittest.TestCase):
    """The result can hold at most 99,999 rows, the most NP can number: merged rows, extra
    rows and the total row. A larger AddCount is refused before any row is added."""

    def test_add_count_at_and_beyond_the_limit(self):
        merged = 2
        cases = [
            ("exactly as many as fit", 99999 - merged - 1, True),
            ("one more", 99999 - merged, False),
            ("the largest integer", 2147483647, False),
        ]
        for name, count, fits in cases:
            with self.subTest(name):
                inst = Installation()
                self.addCleanup(inst.cleanup)
                rows = [{"NP": 1, "TIN": "1000000000", "S_DOX": 1.0},
                        {"NP": 2, "TIN": "2000000009", "S_DOX": 2.0}]
                original = file_bytes(write_table(inst.path("A.DBF"), rows, common=COMMON))
                inst.write_ini(f"[main]\nAddCount={count}\n")
                preexec, env = memory_limited(inst.exe, 1024)

                completed = subprocess.run(
                    [inst.exe, "A.DBF", "4"], cwd=inst.dir, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=RUN_TIMEOUT_SECONDS, preexec_fn=preexec,
                    env=env)

                if fits:
                    self.assertEqual(completed.returncode, 0, describe(completed))
                    records = assert_whole_table(self, inst.path("A.DBF"))
                    self.assertEqual(len(records), 99999)
                    self.assertEqual((records[-1]["NP"], records[-1]["TIN"]),
                                     (99999, "XXXXXXXXXX"))
                    continue
                self.assertEqual(completed.returncode, 1, describe(completed))
                stderr = completed.stderr.decode("utf-8")
                self.assertIn(f"Ключ AddCount={count} в разделе [main]", stderr)
                self.assertIn(f'"{inst.path("Zuvrex5.INI")}"', stderr)
                self.assertEqual(file_bytes(inst.path("A.DBF")), original)
                self.assertEqual(inst.log_names(), [])
                # No extra row was added: the result table holds the merged rows only.
                self.assertLess(os.path.getsize(inst.path("template.dbf")), 4096)


class LeftoverTest(unittest.TestCase):
    """A killed run leaves its temporary files; the next run removes those that are provably its
    own (named by the tool, with the check letters only its names have), older than a minute,
    held by no one and no input of the run, beside the executable and beside the first input, and
    nothing else."""

    def test_a_run_removes_what_killed_runs_left_and_nothing_else(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        reports = inst.subdir("reports")
        first = os.path.join(reports, "A.DBF")
        write_table(first, report_rows(1, 5), common=COMMON)
        # An input of the user named like a temporary file of ours, with the right letters.
        named_like_ours = os.path.join(reports, temp_name("B.DBF", "input"))
        write_table(named_like_ours, report_rows(2, 5), common=COMMON)
        second = os.path.basename(named_like_ours)

        # A run killed just before its delivery: its log files are still temporary files.
        run = start_stopped_at(inst, "delivery", "A.DBF", second, "4", cwd=reports)
        run.kill()
        run.communicate()
        killed = temp_files(inst.dir)
        self.assertEqual(len(killed), 2, killed)
        # One killed in its delivery would have left the unfinished copy beside the first input.
        copy = os.path.join(reports, temp_name("A.DBF", "copy1"))
        with open(copy, "wb") as handle:
            handle.write(file_bytes(first)[:100])

        # What must stay: a leftover of a few seconds ago (its run may still be going), one that
        # another run holds, one without the check letters (made by hand, or by an older version
        # that could leave a report under such a name), and files of the user that only look
        # alike.
        young = os.path.join(inst.dir, temp_name("sorted.DBF", "young"))
        held = os.path.join(reports, temp_name("A.DBF", "held1"))
        users = [os.path.join(reports, "~Zuvrex5-A.DBF.Xq3zWp.tmp"),
                 os.path.join(reports, "~Zuvrex5-notes.txt"),
                 os.path.join(inst.dir, "Zuvrex5-A.DBF.abcdef.tmp")]
        for path in [young, held] + users:
            with open(path, "wb") as handle:
                handle.write(b"x")
        locked = open(held, "rb")
        self.addCleanup(locked.close)
        fcntl.flock(locked, fcntl.LOCK_EX)

        old = time.time() - 120
        for directory in (inst.dir, reports):
            for name in os.listdir(directory):
                path = os.path.join(directory, name)
                if path != young:
                    os.utime(path, (old, old))

        completed = run_tool_in(inst, reports, "A.DBF", second, "4")
        self.assertEqual(completed.returncode, 0, describe(completed))

        self.assertEqual(temp_files(inst.dir), [os.path.basename(young)])
        self.assertEqual(temp_files(reports),
                         sorted([os.path.basename(p) for p in (held, named_like_ours)] +
                                ["~Zuvrex5-A.DBF.Xq3zWp.tmp", "~Zuvrex5-notes.txt"]))
        for path in users:
            self.assertTrue(os.path.exists(path), path)
        # The input was read and merged, not taken for a leftover.
        merged = {record["TIN"] for record in assert_whole_table(self, first)}
        self.assertLessEqual({row["TIN"] for row in report_rows(2, 5)}, merged)


def run_tool_in(inst, cwd, *arguments):
    return subprocess.run([inst.exe] + [str(a) for a in arguments], cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=RUN_TIMEOUT_SECONDS)


if __name__ == "__main__":
    unittest.main()
