"""The delivery over the first input: it is checked by content just before it takes place, it is
never cut off between the result and its logs, it survives closed or broken standard streams,
the replaced file keeps its permissions, access control list and extended attributes, the former
first input is kept as its .BAK (the undo of the last merge), and long names deliver.
"""
import os
import shutil
import signal
import stat
import subprocess
import unittest

from raw_dbf import write_table
from test_robustness import (COMMON, LEFTOVER_TEMP, go_on, report_rows, start_stopped_at,
                             temp_files)
from zuvrex_testlib import (ERROR_CAPTION, LOG_FILE, NOT_DELIVERED, RUN_TIMEOUT_SECONDS,
                            TIMESTAMP, Installation, file_bytes, read_log)

DELIVERED = "Результат сохранен успешно."
SAVING = "Сохраняем отчет"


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
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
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

    def test_a_request_to_end_before_the_delivery_ends_the_run_with_nothing_delivered(self):
        first = self.inputs()
        before = file_bytes(first)
        run = start_stopped_at(self.inst, "delivery", "A.DBF", "B.DBF", "4", cwd=self.reports)
        os.kill(run.pid, signal.SIGTERM)
        status, _ = go_on(run)
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(file_bytes(first), before)
        self.assertEqual(self.inst.log_names(), [])
        self.assertFalse(os.path.exists(os.path.join(self.reports, "A.BAK")))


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

        # The next merge replaces the .BAK with the first result.
        completed = self.run_in_reports("A.DBF", "B.DBF", "4")
        self.assertEqual(completed.returncode, 0, completed.stderr.decode())
        self.assertEqual(file_bytes(self.bak()), first_result)

        # Undoing the last merge: the .BAK renamed back.
        os.replace(self.bak(), first)
        self.assertEqual(file_bytes(first), first_result)

        # Runs that fail leave an earlier .BAK as it was: a refused delivery (the first input
        # changed meanwhile) and a failed one (read-only).
        with open(self.bak(), "wb") as handle:
            handle.write(b"earlier backup")
        run = start_stopped_at(self.inst, "delivery", "A.DBF", "B.DBF", "4", cwd=self.reports)
        with open(first, "ab") as handle:
            handle.write(b"more")
        status, stderr = go_on(run)
        self.assertEqual(status, 1, stderr)
        self.assertEqual(file_bytes(self.bak()), b"earlier backup")
        os.chmod(first, 0o444)
        completed = self.run_in_reports("A.DBF", "B.DBF", "4")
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
