"""The checks a tax office would make, told while the merge runs (wrong check digits, reports of
another agent or year, input totals that disagree with their rows), and the refusals of a report
merged twice: a copy of an input, and an input that a result given as the first input already
holds."""
import datetime
import os
import shutil
import unittest

from zuvrex_testlib import (ENTRY_ERROR_CAPTION, LEDGER_FILE, LOG_FILE, REPORT_LAYOUT,
                            Installation, backup_name,
                            delivered_line, file_bytes, read_log, read_table, row, valid_tin,
                            write_report)

WARNING = "Предупреждение: "


def wrong_digit(tin):
    """`tin` with its check digit changed."""
    return tin[:9] + str((int(tin[9]) + 1) % 10)


def wrong_tin_line(tin, file, record):
    return (f"Предупреждение: ид. номер {tin} (файл «{file}», запись {record}) — неверная "
            "контрольная цифра; вероятно, номер введен с ошибкой, налоговая не примет такую "
            "строку. Проверьте номер и исправьте его во входном отчете.")


def other_value_line(file, column, value, expected, first="A.DBF"):
    return (f"Предупреждение: в файле «{file}» поле {column} = «{value}», а в первом входном "
            f"файле «{first}» — «{expected}»; объединены отчеты другого налогового агента, года "
            "или типа, итоговая запись возьмет одно значение. Проверьте, те ли файлы указаны.")


def total_line(file, column, total, rows_sum):
    return (f"Предупреждение: в файле «{file}» итоговая запись (NP=99999) в поле {column} "
            f"содержит {total}, а сумма его записей — {rows_sum}; отчет, вероятно, изменен "
            "вручную после подсчета итога или поврежден. Проверьте его суммы.")


T1, T2, T3, T4 = (valid_tin(n) for n in (318471069, 200000000, 300000000, 400000000))


def total(amount, **columns):
    return row(99999, "XXXXXXXXXX", amount, amount, amount, amount, **columns)


def money(np, tin, amount, **columns):
    return row(np, tin, amount, amount, amount, amount, kind=101, **columns)


# name, the inputs (file name, rows, values every row shares), the warnings expected
WARNING_CASES = [
    ("nothing to warn of",
     [("A.DBF", [money(1, T1, 10.0), money(2, T2, 20.0), total(30.0)], None),
      ("B.DBF", [money(1, T1, 5.0), money(2, T3, 1.0)], None)],
     []),
    ("a wrong check digit, named once with the row where it first appears",
     [("A.DBF", [money(1, T1, 1.0), money(2, wrong_digit(T2), 1.0)], None),
      ("B.DBF", [money(1, wrong_digit(T2), 1.0),
                 row(2, wrong_digit(T2), dox=1.0, kind=102)], None)],
     [wrong_tin_line(wrong_digit(T2), "A.DBF", 2)]),
    ("numbers that are not ten digits carry no check digit",
     [("A.DBF", [money(1, "АА123456", 1.0), money(2, "123456789", 1.0)], None),
      ("B.DBF", [money(1, "12345O7890", 1.0)], None)],
     []),
    ("another reporting agent and another year",
     [("A.DBF", [money(1, T1, 1.0)], None),
      ("B.DBF", [money(1, T2, 1.0), money(2, T3, 1.0)], {"KOD": "87654321"}),
      ("C.DBF", [money(1, T4, 1.0)], {"RIK": 2011}),
      ("D.DBF", [money(1, T4, 2.0)], {"KOD": "87654321", "TYP": 1})],
     [other_value_line("B.DBF", "KOD", "87654321", "12345678"),
      other_value_line("C.DBF", "RIK", "2011", "2010"),
      other_value_line("D.DBF", "TYP", "1", "0")]),
    ("an input total that disagrees with its rows, and one that agrees",
     [("A.DBF", [money(1, T1, 10.0), money(2, T2, 20.0), total(30.0)], None),
      ("B.DBF", [money(1, T3, 1.5), row(2, T4, 2.0, 2.0, 2.0, 2.5, kind=101),
                 row(99999, "XXXXXXXXXX", 3.5, 3.5, 3.5, 3.5)], None)],
     [total_line("B.DBF", "S_TAXP", "3.50", "4.00")]),
    ("a total row that is not the last row",
     [("A.DBF", [money(1, T1, 10.0), total(25.0), money(2, T2, 20.0)], None),
      ("B.DBF", [total(1.0), money(1, T3, 1.0), row(99991, "0123456789", dox=9.0)], None)],
     [total_line("A.DBF", column, "25.00", "30.00")
      for column in ("S_NAR", "S_DOX", "S_TAXN", "S_TAXP")]),
]


class WarningTest(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)

    def test_warnings(self):
        for name, inputs, warnings in WARNING_CASES:
            with self.subTest(name):
                for file, rows, common in inputs:
                    write_report(self.inst.path(file), rows, common=common)
                result = self.inst.run(*[file for file, _, _ in inputs], "4")
                self.assertEqual(result.returncode, 0, result.describe())
                lines = result.stderr_lines()
                self.assertEqual(lines[:-1], warnings)
                log = read_log(self.inst.path(LOG_FILE))
                added = next(line for line in log if line.startswith("Добавлено записей: "))
                merged = next(line for line in log if line.startswith("Отредактировано записей"))
                self.assertEqual(lines[-1], delivered_line("A.DBF", added.split(": ")[1],
                                                           merged.split(": ")[1]))
                # The log files are the merge's alone.
                self.assertFalse([line for line in log if line.startswith(WARNING)])

    def test_a_report_full_of_wrong_digits_is_told_in_a_few_lines(self):
        wrong = [wrong_digit(valid_tin(100000000 + n)) for n in range(35)]
        write_report(self.inst.path("A.DBF"),
                     [money(n + 1, tin, 1.0) for n, tin in enumerate(wrong)])
        # The same numbers again, each in a record of its own (another income kind).
        write_report(self.inst.path("B.DBF"),
                     [row(n + 1, tin, dox=1.0, kind=102) for n, tin in enumerate(wrong)])
        result = self.inst.run("A.DBF", "B.DBF", "4")
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(result.stderr_lines()[:-1],
                         [wrong_tin_line(tin, "A.DBF", n + 1) for n, tin in enumerate(wrong[:20])]
                         + ["Предупреждение: и еще ид. номеров с неверной контрольной цифрой: 15."])


class RepeatTest(unittest.TestCase):
    """Refusals leave the first input as it was, byte for byte and in its time, write no log, and
    end with the box of a failed run."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)
        write_report(self.inst.path("A.DBF"), [money(1, T1, 100.0), money(2, T2, 200.0),
                                               total(300.0)])
        write_report(self.inst.path("B.DBF"), [money(1, T1, 10.0), money(2, T3, 30.0)])
        write_report(self.inst.path("C.DBF"), [money(1, T4, 1.0)])

    def run_ok(self, *inputs):
        result = self.inst.run(*inputs, "4")
        self.assertEqual(result.returncode, 0, result.describe())
        return result

    def assertRefused(self, inputs, reason):
        first = self.inst.path(inputs[0])
        before = (file_bytes(first), os.stat(first).st_mtime_ns)
        logs = {name: file_bytes(self.inst.path(name)) for name in self.inst.log_names()}
        result = self.inst.run(*inputs, "4")
        self.assertEqual(result.returncode, 1, result.describe())
        lines = result.stderr_lines()
        self.assertEqual(lines[0], reason, result.describe())
        self.assertEqual(lines[-2:], [ENTRY_ERROR_CAPTION, result.command_line])
        self.assertEqual((file_bytes(first), os.stat(first).st_mtime_ns), before)
        self.assertEqual({name: file_bytes(self.inst.path(name))
                          for name in self.inst.log_names()}, logs)

    def merged_again(self, file, when, first="A.DBF"):
        return (f"Записи файла «{file}» уже вошли в «{first}» при объединении {when}; повторно их "
                f"суммы сложились бы дважды. Объединение не выполнено, файл «{first}» не "
                "изменен. Чтобы объединить заново, сначала отмените прошлое объединение: "
                f"скопируйте «{backup_name(first)}» на место «{first}».")

    def assertMergedAgainRefused(self, inputs, file, merging):
        """`merging` is the run that merged `file` into the first input."""
        # The time of the merge lies between the start and the end of that run.
        result = self.inst.run(*inputs, "4")
        self.assertEqual(result.returncode, 1, result.describe())
        when = result.stderr_lines()[0].split("при объединении ")[1].split(";")[0]
        self.assertIn(when, {(merging.started + d).strftime("%d.%m.%Y %H:%M:%S")
                             for d in _seconds(merging)})
        self.assertRefused(list(inputs), self.merged_again(file, when))

    def test_the_same_merge_run_twice_and_again_after_an_undo(self):
        merging = self.run_ok("A.DBF", "B.DBF")
        once = read_table(self.inst.path("A.DBF"))
        self.assertMergedAgainRefused(("A.DBF", "B.DBF"), "B.DBF", merging)
        # A report dropped onto the batch file: the same.
        shutil.copy(self.inst.path("B.DBF"), self.inst.path("B_COPY.DBF"))
        self.assertMergedAgainRefused(("A.DBF", "B_COPY.DBF"), "B_COPY.DBF", merging)
        self.assertEqual(read_table(self.inst.path("A.DBF")), once)
        # The undo: the .BAK put back over the first input; then the merge may run again.
        shutil.copy(self.inst.path("A.BAK"), self.inst.path("A.DBF"))
        self.run_ok("A.DBF", "B.DBF")
        self.assertEqual(read_table(self.inst.path("A.DBF")), once)

    def test_a_chain_of_merges_remembers_every_report_in_it(self):
        merging = self.run_ok("A.DBF", "B.DBF")
        self.run_ok("A.DBF", "C.DBF")
        # B's records are in the first result, and so in the second.
        self.assertMergedAgainRefused(("A.DBF", "B.DBF"), "B.DBF", merging)
        # The result of the first merge, kept as the .BAK of the second, is in it too.
        shutil.copy(self.inst.path("A.BAK"), self.inst.path("R1.DBF"))
        result = self.inst.run("A.DBF", "R1.DBF", "4")
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertIn("Записи файла «R1.DBF» уже вошли в «A.DBF»", result.stderr)

    def test_what_may_be_merged_over_a_result(self):
        self.run_ok("A.DBF", "B.DBF")
        # An input without ordinary rows adds nothing.
        write_report(self.inst.path("E.DBF"), [total(0.0)])
        self.run_ok("A.DBF", "E.DBF")
        # A result that another program changed counts as a new report.
        self.run_ok("A.DBF", "C.DBF")
        rows = read_table(self.inst.path("A.DBF"))
        rows[0]["S_DOX"] += 1
        write_report(self.inst.path("A.DBF"), rows)
        self.run_ok("A.DBF", "B.DBF")

    def test_a_copy_of_an_input_is_refused(self):
        def byte_copy(source, target):
            shutil.copy(source, target)

        def other_header_date(source, target):
            data = bytearray(file_bytes(source))
            data[1:4] = bytes((99, 12, 31))
            with open(target, "wb") as handle:
                handle.write(data)

        for name, make in (("a byte copy", byte_copy),
                           ("a copy with another header date", other_header_date)):
            with self.subTest(name):
                make(self.inst.path("B.DBF"), self.inst.path("B2.DBF"))
                self.assertRefused(
                    ["A.DBF", "B.DBF", "C.DBF", "B2.DBF"],
                    "Файлы «B.DBF» и «B2.DBF» содержат одни и те же записи — это копии одного "
                    "отчета, его суммы сложились бы дважды. Объединение не выполнено, первый "
                    "входной файл не изменен; укажите каждый отчет один раз.")

    def test_the_same_rows_in_another_order_and_reports_without_rows_merge(self):
        write_report(self.inst.path("B2.DBF"), [money(1, T3, 30.0), money(2, T1, 10.0)])
        write_report(self.inst.path("E1.DBF"), [total(0.0)])
        write_report(self.inst.path("E2.DBF"), [total(0.0)])
        self.run_ok("A.DBF", "B.DBF", "B2.DBF", "E1.DBF", "E2.DBF")

    def test_the_ledger_is_no_input(self):
        self.run_ok("A.DBF", "B.DBF")
        self.assertRefused(
            ["A.DBF", "C.DBF", LEDGER_FILE],
            f"Входным файлом указан служебный файл самой программы «{LEDGER_FILE}» (список "
            "выполненных объединений).")


class ConsoleTest(unittest.TestCase):
    """What the console tells of what the log alone told before."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)

    def test_values_left_out_are_told_in_a_few_lines(self):
        layout = REPORT_LAYOUT.replace("KOD C(10)", "KOD C(12)")
        write_report(self.inst.path("A.DBF"),
                     [money(n + 1, valid_tin(100000000 + n), 1.0) for n in range(23)],
                     layout=layout, common={"KOD": "123456789012"})
        write_report(self.inst.path("B.DBF"), [money(1, T1, 1.0)], layout=layout,
                     common={"KOD": "123456789012"})
        result = self.inst.run("A.DBF", "B.DBF", "4")
        self.assertEqual(result.returncode, 0, result.describe())
        log = self.inst.path(LOG_FILE)
        self.assertEqual(result.stderr_lines()[:-1], [
            f"Предупреждение: значение поля KOD (файл «A.DBF», запись {n}) не помещается в поле "
            f"отчета и оставлено пустым; подробности в журнале «{log}»." for n in range(1, 21)
        ] + ["Предупреждение: и еще значений, оставленных пустыми: 4; все они названы в журнале "
             f"«{log}»."])
        self.assertEqual(len([line for line in read_log(log) if line.endswith("Ошибка с полемKOD")]),
                         24)

    def test_reports_dropped_onto_the_program_miss_the_period(self):
        for name in ("A.DBF", "B.DBF"):
            write_report(self.inst.path(name), [money(1, T1, 1.0)])
        before = file_bytes(self.inst.path("A.DBF"))
        result = self.inst.run("A.DBF", "B.DBF")
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(result.stderr_lines()[0],
                         "Не указан номер периода: последним аргументом передан файл «B.DBF», а "
                         "должно идти целое число, например 4. Перетаскиванием отчетов на "
                         "Zuvrex5.exe номер периода не передать — запускайте программу командным "
                         "файлом, как описано в README.txt (раздел «Как вызывать»).")
        self.assertEqual(result.stderr_lines()[-2:], [ENTRY_ERROR_CAPTION, result.command_line])
        self.assertEqual(file_bytes(self.inst.path("A.DBF")), before)


def _seconds(run):
    span = int((run.finished - run.started).total_seconds()) + 2
    return [datetime.timedelta(seconds=s) for s in range(span)]


if __name__ == "__main__":
    unittest.main()
