"""The delivery over the first input: it is checked by content just before it takes place, it is
never cut off between the result and its logs, a run killed at any of its system calls leaves
the former first input where the next run finds it, it survives closed or broken standard
streams, the replaced file keeps its permissions, access control list and extended attributes
(and a file system that keeps none does not stop it), the former first input is kept as its .BAK
(the undo of the last merge), and long names deliver.

Some tests run the tool under strace, which stops it (SIGKILL) or fails a call at a chosen system
call; they are skipped where strace is missing or may not trace.
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from raw_dbf import write_table
from test_robustness import (COMMON, LEFTOVER_TEMP, former_name, go_on, report_rows,
                             start_stopped_at, temp_files, without_date)
from zuvrex_testlib import (ERROR_CAPTION, LOG_FILE, NOT_DELIVERED, RUN_TIMEOUT_SECONDS,
                            TIMESTAMP, Installation, file_bytes, read_log)

DELIVERED = "Результат сохранен успешно."
SAVING = "Сохраняем отчет"
TERMINATION_SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT")


def strace_works():
    """True when strace is installed and may trace a child here."""
    if shutil.which("strace") is None:
        return False
    completed = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=none", "true"],
                               capture_output=True)
    return completed.returncode == 0


def strace(*options):
    """The start of a command line that runs a program under strace with `options` (each an
    -e expression), its own output thrown away."""
    command = ["strace", "-f", "-qq", "-o", "/dev/null"]
    for option in options:
        command += ["-e", option]
    return command


# The environment of a run under strace: LeakSanitizer (in a build with AddressSanitizer) cannot
# work in a traced process, and would fail a run that did everything right.
_ASAN_OPTIONS = os.environ.get("ASAN_OPTIONS", "")
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=(_ASAN_OPTIONS + ":" if _ASAN_OPTIONS else "") +
                  "detect_leaks=0")


class DeliveryTestCase(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)
        self.reports = self.inst.subdir("reports")

    def report(self, name, rows):
        return write_table(os.path.join(self.reports, name), rows, common=COMMON)

    def inputs(self, first="A.DBF"):
        """A first and a second input in the reports folder; returns the first's path."""
        path = self.report(first, report_rows(1, 20))
        self.report("B.DBF", report_rows(2, 20))
        return path

    def run_in_reports(self, *arguments, **options):
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
        streams.update(options)
        return subprocess.run([self.inst.exe] + [str(a) for a in arguments], cwd=self.reports,
                              stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT_SECONDS, **streams)

    def assertLogEnds(self, last_lines):
        lines = read_log(self.inst.path(LOG_FILE))
        self.assertRegex(lines[0], TIMESTAMP)
        self.assertEqual(lines[-len(last_lines):], last_lines)

    def assertDeliveredResult(self, first):
        self.assertEqual(file_bytes(first), file_bytes(self.inst.path("template.dbf")))
        self.assertLogEnds([DELIVERED, SAVING])


class ContentCheckTest(DeliveryTestCase):
    def test_an_edit_in_place_with_its_time_put_back_is_not_delivered_over(self):
        """Same file, same size, same modification time, one byte changed: the stamp cannot
        see it, the content can."""
        first = self.inputs()
        original = os.stat(first)
        run = start_stopped_at(self.inst, "delivery", "A.DBF", "B.DBF", "4", cwd=self.reports)
        data = bytearray(file_bytes(first))
        data[-3] = ord("9") if data[-3] != ord("9") else ord("8")
        with open(first, "r+b") as handle:
            handle.write(data)
        os.utime(first, ns=(original.st_atime_ns, original.st_mtime_ns))
        self.assertEqual(os.stat(first).st_mtime_ns, original.st_mtime_ns)

        status, stderr = go_on(run)

        self.assertEqual(status, 1, stderr)
        self.assertIn("Файл «A.DBF» изменила другая программа во время работы", stderr)
        self.assertEqual(stderr.split("\n")[-3:], [ERROR_CAPTION, NOT_DELIVERED, ""])
        self.assertEqual(file_bytes(first), bytes(data))  # the other program's bytes
        self.assertFalse(os.path.exists(os.path.join(self.reports, "A.BAK")))
        self.assertEqual(temp_files(self.reports), [])
        self.assertLogEnds([NOT_DELIVERED, SAVING])


class HeldSignalsTest(DeliveryTestCase):
    def test_a_request_to_end_after_the_result_took_its_place_waits_for_the_logs(self):
        for name in TERMINATION_SIGNALS:
            with self.subTest(name):
                first = self.inputs()
                for log in self.inst.log_names():
                    os.remove(self.inst.path(log))
                run = start_stopped_at(self.inst, "delivered", "A.DBF", "B.DBF", "4",
                                       cwd=self.reports)
                os.kill(run.pid, getattr(signal, name))
                status, stderr = go_on(run)
                self.assertEqual(status, 0, stderr)
                self.assertDeliveredResult(first)
                self.assertEqual(sorted(self.inst.log_names()), sorted([LOG_FILE, "ZuvrLOG.TXT"]))

    def test_a_request_to_end_before_the_delivery_ends_the_run_and_leaves_nothing(self):
        """Its temporary files (the logs, up to the size of the reports) go at once, not a
        minute later with the next run."""
        for name in TERMINATION_SIGNALS:
            with self.subTest(name):
                first = self.inputs()
                before = file_bytes(first)
                run = start_stopped_at(self.inst, "delivery", "A.DBF", "B.DBF", "4",
                                       cwd=self.reports)
                self.assertEqual(len(temp_files(self.inst.dir)), 2)  # the two logs
                os.kill(run.pid, getattr(signal, name))
                status, _ = go_on(run)
                self.assertEqual(status, -getattr(signal, name))
                self.assertEqual(file_bytes(first), before)
                self.assertEqual(self.inst.log_names(), [])
                self.assertFalse(os.path.exists(os.path.join(self.reports, "A.BAK")))
                self.assertEqual(temp_files(self.inst.dir), [])
                self.assertEqual(temp_files(self.reports), [])

    @unittest.skipUnless(strace_works(), "strace is missing or may not trace here")
    def test_a_request_held_in_a_delivery_that_then_fails_acts_once_the_reason_is_told(self):
        """SIGTERM comes just as the result is swapped in, while such requests are held, and
        the swap fails: the reason is told first, then the request ends the run, leaving none
        of its temporary files and no former file."""
        first = self.inputs()
        before = file_bytes(first)
        completed = subprocess.run(
            strace("trace=renameat2", "inject=renameat2:error=EIO:signal=SIGTERM") +
            [self.inst.exe, "A.DBF", "B.DBF", "4"], cwd=self.reports, env=TRACED_ENV,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT_SECONDS)
        stderr = completed.stderr.decode("utf-8")
        self.assertEqual(completed.returncode, -signal.SIGTERM, stderr)
        self.assertIn("cannot replace 'A.DBF': Input/output error", stderr)
        self.assertEqual(file_bytes(first), before)
        self.assertEqual(temp_files(self.reports), [])
        self.assertEqual(temp_files(self.inst.dir), [])
        self.assertEqual(self.inst.log_names(), [])


def closing(*descriptors):
    def close():
        for fd in descriptors:
            os.close(fd)
    return close


class StreamsTest(DeliveryTestCase):
    def test_closed_standard_streams_take_no_file_of_ours(self):
        """A run that fails to deliver (a read-only first input) writes its reason to standard
        error: with that closed, nothing may land in a file of the run."""
        for name, descriptors in (("standard error", (2,)), ("all three", (0, 1, 2)),
                                  ("standard input", (0,))):
            with self.subTest(name):
                first = self.inputs()
                os.chmod(first, 0o444)
                before = file_bytes(first)
                completed = subprocess.run(
                    [self.inst.exe, "A.DBF", "B.DBF", "4"], cwd=self.reports,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT_SECONDS,
                    preexec_fn=closing(*descriptors))
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(file_bytes(first), before)
                self.assertLogEnds([NOT_DELIVERED, SAVING])
                self.assertEqual(file_bytes(self.inst.path(LOG_FILE)),
                                 file_bytes(self.inst.path("ZuvrLOG.TXT")))
                os.remove(self.inst.path("ZuvrLOG.TXT"))
                os.chmod(first, 0o644)

    def test_a_standard_error_nobody_reads_is_no_failure_of_the_run(self):
        for name, read_only, status, last in (
                ("delivered", False, 0, DELIVERED),
                ("not delivered", True, 1, NOT_DELIVERED)):
            with self.subTest(name):
                first = self.inputs()
                os.chmod(first, 0o444 if read_only else 0o644)
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    completed = self.run_in_reports("A.DBF", "B.DBF", "4", stderr=writer)
                finally:
                    os.close(writer)
                self.assertEqual(completed.returncode, status)
                self.assertLogEnds([last, SAVING])
                self.assertEqual(temp_files(self.reports), [])
                self.assertEqual([n for n in self.inst.names() if LEFTOVER_TEMP.match(n)], [])
                os.chmod(first, 0o644)


class KilledDeliveryTest(DeliveryTestCase):
    """A run killed (SIGKILL, as by a crash or a power cut) before any one of the system calls of
    its delivery, from the writing of the copy to the end of the process, and then the same
    merge run again, as a user who saw no outcome would. Whatever the moment, the first input is
    the old report or the complete result, the old report is the first input, its .BAK or waits
    under its name of its own; and after the second run it is the .BAK, the result in place:
    a second run after a delivery that happened says so and is refused, so that no amount is
    added twice."""

    # The calls a delivery makes on files, as strace names them.
    CALLS = ("openat", "close", "read", "pread64", "write", "pwrite64", "fsync", "ftruncate",
             "flock", "link", "rename", "renameat2", "unlink", "fchmod", "fchown", "flistxattr",
             "newfstatat", "access", "getdents64")

    def setUp(self):
        super().setUp()
        if not strace_works():
            self.skipTest("strace is missing or may not trace here")
        self.first = self.inputs()
        self.original = file_bytes(self.first)
        self.second = file_bytes(os.path.join(self.reports, "B.DBF"))
        self.trace = os.path.join(tempfile.mkdtemp(prefix="zuvrex_trace_"), "trace")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.trace), True)

    def reset(self):
        """The reports folder and the installation as before any run."""
        for name in os.listdir(self.reports):
            os.remove(os.path.join(self.reports, name))
        for name, data in (("A.DBF", self.original), ("B.DBF", self.second)):
            with open(os.path.join(self.reports, name), "wb") as handle:
                handle.write(data)
        for name in self.inst.log_names() + temp_files(self.inst.dir):
            os.remove(self.inst.path(name))

    def run_under(self, options):
        return subprocess.run(strace(*options) + [self.inst.exe, "A.DBF", "B.DBF", "4"],
                              cwd=self.reports, env=TRACED_ENV, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_TIMEOUT_SECONDS)

    def delivery_calls(self, faults):
        """The calls of an undisturbed delivery, in order, each as (name, its count so far among
        the calls of that name, as strace's `when` counts them)."""
        self.reset()
        completed = self.run_under(list(faults) + ["trace=" + ",".join(self.CALLS)])
        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.result = without_date(file_bytes(self.first))
        command = ["strace", "-f", "-qq", "-o", self.trace, "-e", "trace=" + ",".join(self.CALLS)]
        for fault in faults:
            command += ["-e", fault]
        self.reset()
        subprocess.run(command + [self.inst.exe, "A.DBF", "B.DBF", "4"], cwd=self.reports,
                       env=TRACED_ENV, stdin=subprocess.DEVNULL, capture_output=True, check=True,
                       timeout=RUN_TIMEOUT_SECONDS)
        seen = {}
        calls = []
        started = False
        with open(self.trace, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                match = re.match(r"\d+ +(\w+)\(", line)
                if not match:
                    continue
                name = match.group(1)
                seen[name] = seen.get(name, 0) + 1
                # The delivery starts with the copy beside the first input.
                started = started or (name == "openat" and '"~Zuvrex5-A.DBF.' in line and
                                      "O_CREAT" in line)
                if started:
                    calls.append((name, seen[name]))
        self.assertGreater(len(calls), 20)
        return calls

    def check_kills(self, faults=()):
        told = []
        outcomes = set()
        for name, when in self.delivery_calls(faults):
            if any(fault.startswith(f"inject={name}:") for fault in faults):
                continue  # that call fails anyway
            with self.subTest(f"killed at {name} #{when}"):
                self.reset()
                # A call is only failed or stopped where it is traced.
                traced = [name] + [fault.split("=")[1].split(":")[0] for fault in faults]
                killed = self.run_under(list(faults) + [
                    "trace=" + ",".join(traced), f"inject={name}:signal=SIGKILL:when={when}"])
                self.assertEqual(killed.returncode, -signal.SIGKILL)
                now = file_bytes(self.first)
                delivered = now != self.original
                if "Готово" not in killed.stderr.decode("utf-8"):
                    outcomes.add(delivered)
                if delivered:
                    self.assertEqual(without_date(now), self.result)
                    kept = [n for n in ("A.BAK", former_name("A.DBF"))
                            if os.path.exists(os.path.join(self.reports, n)) and
                            file_bytes(os.path.join(self.reports, n)) == self.original]
                    self.assertTrue(kept, os.listdir(self.reports))
                told.append("Готово" in killed.stderr.decode("utf-8"))
                if told[-1]:
                    continue  # the user was told the run delivered: a run again is a new merge
                again = self.run_in_reports("A.DBF", "B.DBF", "4")
                stderr = again.stderr.decode("utf-8")
                self.assertEqual(again.returncode, 1 if delivered else 0, stderr)
                if delivered:
                    self.assertIn("Прежняя версия файла «A.DBF», оставленная прерванным запуском "
                                  f"Zuvrex5 под именем «{former_name('A.DBF')}», сохранена как "
                                  "«A.BAK».", stderr)
                    self.assertIn("Прерванный запуск Zuvrex5 уже записал результат в первый "
                                  "входной файл", stderr)
                self.assertEqual(without_date(file_bytes(self.first)), self.result)
                self.assertEqual(file_bytes(os.path.join(self.reports, "A.BAK")), self.original)
                self.assertFalse(os.path.exists(os.path.join(self.reports, former_name("A.DBF"))))
        # Only the last calls come after the run said it delivered; before them, kills fell both
        # before and after the result took its place.
        self.assertEqual(told, sorted(told))
        self.assertEqual(outcomes, {False, True})

    def test_killed_where_the_result_is_swapped_in(self):
        self.check_kills()

    def test_killed_where_the_result_is_renamed_over(self):
        self.check_kills(["inject=renameat2:error=EINVAL"])

    def test_killed_where_neither_swap_nor_second_names_are_possible(self):
        self.check_kills(["inject=renameat2:error=EINVAL", "inject=link:error=EPERM"])


class MetadataTest(DeliveryTestCase):
    def test_the_replaced_file_keeps_its_acl_attributes_and_mode(self):
        if shutil.which("setfacl") is None or shutil.which("getfacl") is None:
            self.skipTest("setfacl and getfacl are not installed")
        first = self.inputs()
        os.chmod(first, 0o640)
        # A named user with rights beyond the group's: the mask becomes rw-, the group keeps r--.
        if subprocess.run(["setfacl", "-m", "u:nobody:rw-,g::r--", first],
                          capture_output=True).returncode != 0:
            self.skipTest("the file system keeps no access control lists")
        try:
            os.setxattr(first, "user.zuvrex.note", b"keep me")
        except OSError:
            self.skipTest("the file system keeps no user attributes")

        def acl(path):
            return subprocess.run(["getfacl", "-c", "-n", path], capture_output=True,
                                  check=True).stdout

        acl_before = acl(first)
        mode_before = stat.S_IMODE(os.stat(first).st_mode)

        completed = self.run_in_reports("A.DBF", "B.DBF", "4")

        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.assertDeliveredResult(first)
        self.assertEqual(acl(first), acl_before)
        self.assertIn(b"user:65534:rw-", acl_before)
        self.assertEqual(stat.S_IMODE(os.stat(first).st_mode), mode_before)
        self.assertEqual(os.getxattr(first, "user.zuvrex.note"), b"keep me")


    @unittest.skipUnless(strace_works(), "strace is missing or may not trace here")
    def test_a_file_system_without_modes_or_attributes_does_not_stop_the_delivery(self):
        """FAT through FUSE answers ENOSYS to fchmod, others ENOTSUP to the attribute calls:
        they keep nothing, so there is nothing to lose."""
        for fault in ("inject=fchmod:error=ENOSYS", "inject=flistxattr:error=EOPNOTSUPP"):
            with self.subTest(fault):
                first = self.inputs()
                original = file_bytes(first)
                call = fault.split("=")[1].split(":")[0]
                completed = subprocess.run(
                    strace("trace=" + call, fault) + [self.inst.exe, "A.DBF", "B.DBF", "4"],
                    cwd=self.reports, env=TRACED_ENV, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=RUN_TIMEOUT_SECONDS)
                self.assertEqual(completed.returncode, 0, completed.stderr.decode())
                self.assertDeliveredResult(first)
                self.assertEqual(file_bytes(os.path.join(self.reports, "A.BAK")), original)
                os.remove(os.path.join(self.reports, "A.BAK"))


class BackupTest(DeliveryTestCase):
    def bak(self, name="A.BAK"):
        return os.path.join(self.reports, name)

    def test_each_delivery_keeps_the_former_first_input_and_a_failed_run_leaves_it(self):
        first = self.inputs()
        original = file_bytes(first)

        completed = self.run_in_reports("A.DBF", "B.DBF", "4")
        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.assertEqual(file_bytes(self.bak()), original)
        first_result = file_bytes(first)

        # The next merge (of another report: the same one again is refused) replaces the .BAK
        # with the first result.
        self.report("C.DBF", report_rows(3, 20))
        completed = self.run_in_reports("A.DBF", "C.DBF", "4")
        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.assertEqual(file_bytes(self.bak()), first_result)

        # Undoing the last merge: the .BAK renamed back.
        os.replace(self.bak(), first)
        self.assertEqual(file_bytes(first), first_result)

        # Runs that fail leave an earlier .BAK as it was: a refused delivery (the first input
        # changed meanwhile) and a failed one (read-only).
        with open(self.bak(), "wb") as handle:
            handle.write(b"earlier backup")
        # (The first input is the first result again, which holds B already: C is merged.)
        run = start_stopped_at(self.inst, "delivery", "A.DBF", "C.DBF", "4", cwd=self.reports)
        with open(first, "ab") as handle:
            handle.write(b"more")
        status, stderr = go_on(run)
        self.assertEqual(status, 1, stderr)
        self.assertEqual(file_bytes(self.bak()), b"earlier backup")
        os.chmod(first, 0o444)
        completed = self.run_in_reports("A.DBF", "C.DBF", "4")
        self.assertEqual(completed.returncode, 1)
        self.assertEqual(file_bytes(self.bak()), b"earlier backup")
        self.assertEqual(temp_files(self.reports), [])

    def test_backup_names(self):
        for first, backup in (("REPORT.DBF", "REPORT.BAK"), ("REPORT", "REPORT.BAK"),
                              ("REPORT.BAK", "REPORT.BAK.BAK"), ("x.bak", "x.bak.BAK"),
                              ("my.report.dbf", "my.report.BAK"), ("Звіт.dbf", "Звіт.BAK")):
            with self.subTest(first):
                path = self.inputs(first)
                original = file_bytes(path)
                completed = self.run_in_reports(first, "B.DBF", "4")
                self.assertEqual(completed.returncode, 0, completed.stderr.decode())
                self.assertEqual(file_bytes(self.bak(backup)), original)
                for name in (first, backup):
                    os.remove(os.path.join(self.reports, name))

    def test_a_backup_that_cannot_be_made_stops_the_delivery(self):
        first = self.inputs()
        before = file_bytes(first)
        os.mkdir(self.bak())
        completed = self.run_in_reports("A.DBF", "B.DBF", "4")
        stderr = completed.stderr.decode()
        self.assertEqual(completed.returncode, 1, stderr)
        self.assertIn("«A.BAK»", stderr)
        self.assertEqual(stderr.split("\n")[-3:], [ERROR_CAPTION, NOT_DELIVERED, ""])
        self.assertEqual(file_bytes(first), before)
        self.assertTrue(os.path.isdir(self.bak()))
        self.assertEqual(temp_files(self.reports), [])
        self.assertLogEnds([NOT_DELIVERED, SAVING])


class MessagesTest(DeliveryTestCase):
    def test_a_folder_the_user_may_not_write_in_is_named_as_the_folder(self):
        """The file itself may be writable: what fails is making the copy beside it."""
        first = self.inputs()
        before = file_bytes(first)
        # Root may write anywhere: the run is made as an ordinary user, who may use the
        # installation but not write in the reports folder.
        for path in (self.inst.root, self.inst.dir):
            os.chmod(path, 0o777)
        for name in os.listdir(self.inst.dir):
            os.chmod(self.inst.path(name), 0o755 if name == "Zuvrex5" else 0o666)
        os.chmod(first, 0o666)
        os.chmod(self.reports, 0o555)
        self.addCleanup(os.chmod, self.reports, 0o755)

        def as_nobody():
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)

        completed = self.run_in_reports("A.DBF", "B.DBF", "4", preexec_fn=as_nobody)
        stderr = completed.stderr.decode("utf-8")
        self.assertEqual(completed.returncode, 1, stderr)
        self.assertEqual(stderr.split("\n")[:2], [
            f"Нет прав на запись в папку «{os.path.realpath(self.reports)}».",
            "cannot create a temporary file beside 'A.DBF': Permission denied"])
        self.assertEqual(file_bytes(first), before)
        self.assertLogEnds([NOT_DELIVERED, SAVING])


class LongNameTest(DeliveryTestCase):
    def test_a_first_input_with_a_240_byte_name_delivers(self):
        name = "Ф" * 118 + ".DBF"  # 236 + 4 bytes
        self.assertEqual(len(name.encode()), 240)
        first = self.inputs(name)
        original = file_bytes(first)
        completed = self.run_in_reports(name, "B.DBF", "4")
        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.assertDeliveredResult(first)
        self.assertEqual(file_bytes(os.path.join(self.reports, "Ф" * 118 + ".BAK")), original)
        self.assertEqual(temp_files(self.reports), [])


if __name__ == "__main__":
    unittest.main()
