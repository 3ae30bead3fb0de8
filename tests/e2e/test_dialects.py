"""Reports in the forms accountants receive them: Visual FoxPro tables with binary columns,
tables that do not name their code page (or name the US one), Clipper's long text columns,
column names padded with blanks, dates held as text, amounts a writer could not fit into their
field. Each merges with exact amounts, or ends the run with a message naming the input file, the
column and the record. A header that counts fewer records than follow, a file that is no table
and a table cut short each end the run with their own reason.
"""
import datetime
import decimal
import struct
import unittest
import zipfile

from raw_dbf import REPORT_FIELDS, table_bytes, write_table
from zuvrex_testlib import (BEL, ENTRY_ERROR_CAPTION, LOG_FILE, Installation, file_bytes,
                            read_log, read_table)

NOT_A_TABLE = "не является таблицей dBASE (.DBF) или поврежден."
TRUNCATED = "обрезан: в нем меньше данных, чем сказано в его заголовке"

COMMON = {"PERIOD": 3, "RIK": 2010, "KOD": "12345678", "TYP": 0, "OZN_DOX": 101}
HIRED = datetime.date(2020, 1, 15)


def retyped(**types):
    """The report layout with some columns of other types: NAME=(type, width, decimals)."""
    return tuple((n,) + types[n] if n in types else (n, k, w, d) for n, k, w, d in REPORT_FIELDS)


def numbered(rows):
    return [dict({"NP": n}, **row) for n, row in enumerate(rows, 1)]


# A Visual FoxPro report: row numbers and income kind as 4-byte integers, amounts as currency
# and as a double, hire and dismissal dates as date-times.
FOXPRO_FIELDS = retyped(NP=("I", 4, 0), S_NAR=("Y", 8, 4), S_DOX=("Y", 8, 4), S_TAXN=("B", 8, 2),
                        S_TAXP=("Y", 8, 4), OZN_DOX=("I", 4, 0), D_PRIYN=("T", 8, 0),
                        D_ZVILN=("T", 8, 0))


class DialectsTest(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)

    def merge(self, *names):
        result = self.inst.run(*names, "4")
        self.assertEqual(result.returncode, 0, result.describe())
        return read_table(self.inst.path(names[0]))

    def refused(self, names, *parts):
        """Runs the merge, which must end with an error whose text holds every one of `parts`,
        and leave the first input as it was. Returns the run's result."""
        before = file_bytes(self.inst.path(names[0]))
        result = self.inst.run(*names, "4")
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertIn(ENTRY_ERROR_CAPTION, result.stderr)
        for part in parts:
            self.assertIn(part, result.stderr)
        self.assertEqual(file_bytes(self.inst.path(names[0])), before)
        return result

    def test_visual_foxpro_binary_columns_merge_with_exact_amounts(self):
        write_table(self.inst.path("A.DBF"), numbered([
            {"TIN": "1", "S_DOX": 100.0, "D_PRIYN": HIRED},
            {"TIN": "2", "S_DOX": 5.0},
        ]), common=COMMON)
        at_noon = datetime.datetime(2020, 1, 15, 12, 30)
        write_table(self.inst.path("B.DBF"), numbered([
            # The same payment record as A's first row: the date-time's day is its hire date.
            {"TIN": "1", "S_DOX": "0.5050", "S_TAXN": 1.25, "S_TAXP": "0.0050",
             "OZN_DOX": 101, "D_PRIYN": at_noon, "D_ZVILN": None},
            # Zero bytes are how the program writes an empty amount: 0.
            {"TIN": "3", "S_NAR": "-0.0050", "S_DOX": "123456789.1250", "S_TAXN": 0.1,
             "S_TAXP": bytes(8), "OZN_DOX": 101, "D_PRIYN": HIRED},
        ]), FOXPRO_FIELDS, common=dict(COMMON, OZN_DOX=None), version=0x30,
            code_page_byte=0x03)
        records = self.merge("A.DBF", "B.DBF")
        got = [(r["NP"], r["TIN"], r["S_NAR"], r["S_DOX"], r["S_TAXN"], r["S_TAXP"],
                r["OZN_DOX"], r["D_PRIYN"]) for r in records]
        self.assertEqual(got, [
            (1, "1", 0.0, 100.51, 1.25, 0.01, 101, HIRED),
            (2, "2", None, 5.0, None, None, 101, None),
            (3, "3", -0.01, 123456789.13, 0.1, 0.0, 101, HIRED),
            (99999, "XXXXXXXXXX", -0.01, 123456894.64, 1.35, 0.01, None, None),
        ])

    def test_table_without_code_page_byte_is_read_in_the_code_page_of_its_text(self):
        tin = "АБ123456"
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": tin, "S_DOX": 1.0}]), REPORT_FIELDS,
                    "cp866", COMMON)
        # Written by a DOS program that left the byte 0: the letters are 866's.
        write_table(self.inst.path("B.DBF"), numbered([{"TIN": tin, "S_DOX": 2.0},
                                                       {"TIN": "ЮЯ000001", "S_DOX": 8.0}]),
                    REPORT_FIELDS, "cp866", COMMON, code_page_byte=0)
        # And by a Windows program that did the same: its letters are 1251's.
        write_table(self.inst.path("C.DBF"), numbered([{"TIN": tin, "S_DOX": 4.0},
                                                       {"TIN": "їє000002", "S_DOX": 16.0}]),
                    REPORT_FIELDS, "cp1251", COMMON, code_page_byte=0)
        records = self.merge("A.DBF", "B.DBF", "C.DBF")
        # In the byte order of the work table's Windows-1251.
        self.assertEqual([(r["TIN"], r["S_DOX"]) for r in records[:-1]],
                         [("їє000002", 16.0), ("АБ123456", 7.0), ("ЮЯ000001", 8.0)])

    def test_unmarked_code_page_is_the_reading_that_gives_letters(self):
        # Each TIN comes in B.DBF, written in its code page and marked 0 or with the US mark,
        # once as a new record and once into a record A.DBF (Windows-1251, marked so) holds: it
        # is the same person either way, never garbled.
        cases = (
            # Є Ї are 866's small к п: both readings are letters, the capitals decide.
            ("Є Ї in 1251, unmarked", "ЄЇ123456", "cp1251", 0x00),
            # І is a pseudo-graphic in 866.
            ("Ї І in 1251, unmarked", "ЇІ123456", "cp1251", 0x00),
            ("Ї І in 1251, marked US", "ЇІ123456", "cp1251", 0x01),
            ("small ґ є in 1251, unmarked", "ґє000001", "cp1251", 0x00),
            # Є Ї in 866 are Windows-1251's small т ф.
            ("Є Ї in 866, marked US", "ЄЇ123456", "cp866", 0x01),
            ("А Б in 866, unmarked", "АБ123456", "cp866", 0x00),
        )
        for name, tin, encoding, mark in cases:
            for matched in (False, True):
                with self.subTest(name, matched=matched):
                    self.setUp()
                    first = [{"TIN": "1", "S_DOX": 1.0}]
                    if matched:
                        first.append({"TIN": tin, "S_DOX": 1.0})
                    write_table(self.inst.path("A.DBF"), numbered(first), common=COMMON)
                    write_table(self.inst.path("B.DBF"), numbered([{"TIN": tin, "S_DOX": 2.0}]),
                                REPORT_FIELDS, encoding, COMMON, code_page_byte=mark)
                    records = self.merge("A.DBF", "B.DBF")
                    self.assertEqual(sorted((r["TIN"], r["S_DOX"]) for r in records[:-1]),
                                     [("1", 1.0), (tin, 3.0 if matched else 2.0)])

    def test_visual_foxpro_null_flags_are_no_report_column(self):
        # The system column that says which columns hold NULL: no value of the report's, so
        # nothing to log for the new records it is not carried into.
        fields = REPORT_FIELDS + (("_NullFlags", "0", 1, 0),)
        write_table(self.inst.path("A.DBF"), numbered([
            {"TIN": "1", "S_DOX": 1.0, "_NullFlags": b"\x00"},
        ]), fields, common=COMMON, version=0x30, code_page_byte=0x03)
        write_table(self.inst.path("B.DBF"), numbered([
            {"TIN": "1", "S_DOX": 2.0, "_NullFlags": b"\x00"},
            {"TIN": "2", "S_DOX": 4.0, "_NullFlags": b"\x03"},
        ]), fields, common=COMMON, version=0x30, code_page_byte=0x03)
        records = self.merge("A.DBF", "B.DBF")
        self.assertEqual([(r["TIN"], r["S_DOX"]) for r in records[:-1]], [("1", 3.0), ("2", 4.0)])
        log = read_log(self.inst.path(LOG_FILE))
        self.assertEqual([line for line in log if "Ошибка" in line], [])

    def test_end_mark_in_place_of_a_counted_record_names_the_file_and_the_record(self):
        # A program stopped before it wrote every record it counted: the end mark, then what
        # was in the file before (blanks, NULs, an old record's bytes) where records should be.
        def stopped(path, record, filler):
            data = bytearray(table_bytes(numbered([{"TIN": "1", "S_DOX": 2.0},
                                                   {"TIN": "2", "S_DOX": 4.0},
                                                   {"TIN": "3", "S_DOX": 8.0}]), common=COMMON))
            header_length, record_length = struct.unpack_from("<HH", data, 8)
            at = header_length + (record - 1) * record_length
            data[at:-1] = b"\x1a" + filler * (len(data) - 2 - at)
            with open(path, "wb") as handle:
                handle.write(data)

        cases = (("second input, record 3, blanks", "B.DBF", 3, b" "),
                 ("second input, record 2, NULs", "B.DBF", 2, b"\0"),
                 ("first input, record 1, old bytes", "A.DBF", 1, b"9"))
        for name, damaged, record, filler in cases:
            with self.subTest(name):
                self.setUp()
                write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                            common=COMMON)
                write_table(self.inst.path("B.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                            common=COMMON)
                stopped(self.inst.path(damaged), record, filler)
                self.refused(["A.DBF", "B.DBF"],
                             f"Файл «{damaged}» поврежден: на месте записи {record} стоит метка "
                             "конца файла, а по заголовку записей 3",
                             f"{damaged}: record {record} is the end-of-file mark")

    def test_dates_held_as_text_match_the_same_dates(self):
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0,
                                                       "D_PRIYN": HIRED}]), common=COMMON)
        text_dates = retyped(D_PRIYN=("C", 10, 0), D_ZVILN=("C", 10, 0))
        write_table(self.inst.path("B.DBF"), numbered([
            {"TIN": "1", "S_DOX": 2.0, "D_PRIYN": "2020-01-15"},
            {"TIN": "1", "S_DOX": 4.0, "D_PRIYN": "15.01.2020"},
            {"TIN": "1", "S_DOX": 8.0, "D_PRIYN": "20200115"},
            {"TIN": "2", "S_DOX": 16.0, "D_PRIYN": "2021-02-28", "D_ZVILN": "2021-03-01"},
        ]), text_dates, common=COMMON)
        records = self.merge("A.DBF", "B.DBF")
        self.assertEqual([(r["TIN"], r["S_DOX"], r["D_PRIYN"], r["D_ZVILN"]) for r in records[:-1]],
                         [("1", 15.0, HIRED, None),
                          ("2", 16.0, datetime.date(2021, 2, 28), datetime.date(2021, 3, 1))])

    def test_amount_of_asterisks_is_unknown_and_ends_the_run(self):
        # Asterisks stand for an empty number or for one too wide for its field: in an amount
        # they may be money lost, and merging on as if blank could deliver a report without it.
        for name, tin in (("into a merged record", "1"), ("as a new record", "2")):
            with self.subTest(name):
                self.setUp()
                write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                            common=COMMON)
                write_table(self.inst.path("B.DBF"), numbered([
                    {"TIN": "9", "S_DOX": 3.0},
                    {"TIN": tin, "S_DOX": b"************"},
                ]), common=COMMON)
                self.refused(["A.DBF", "B.DBF"], "B.DBF", "'S_DOX'", "record 2", "unknown number",
                             "Сумма неизвестна: в поле одни звездочки «************» — так "
                             "записывают пустое число или число, которое не поместилось в поле; "
                             "исправьте сумму в отчете: файл «B.DBF», поле S_DOX, запись 2, "
                             f"ид. номер {tin}.")

    def test_value_that_cannot_be_carried_names_the_input_file_column_and_record(self):
        # A key column: the value decides whose money the row is (a column outside the key is
        # logged and left out instead).
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                    common=COMMON)
        write_table(self.inst.path("B.DBF"), numbered([
            {"TIN": "2", "S_DOX": 1.0},
            {"TIN": "123456789012", "S_DOX": 1.0},
        ]), retyped(TIN=("C", 12, 0)), common=COMMON)
        self.refused(["A.DBF", "B.DBF"], "B.DBF", "'TIN'", "record 2", "sorted.DBF",
                     "longer than the column")

    def test_columns_of_other_types_and_widths_merge_as_their_values(self):
        # Each input B.DBF is merged into A.DBF, which holds TIN 0123456789 with S_DOX 1.00.
        # Expected: the merged (TIN, S_DOX) rows, the log lines about columns, and whether a
        # beep sounds.
        def row_error(tin, column):
            return f"Ид. номер: {tin} -> Ошибка с полем{column}"

        cases = (
            # A TIN kept in a number column has lost its leading zero: it is the same person.
            ("TIN in a whole-number column", retyped(TIN=("N", 10, 0)),
             [{"TIN": 123456789, "S_DOX": 2.0}, {"TIN": 5, "S_DOX": 8.0}],
             [("0000000005", 8.0), ("0123456789", 3.0)], [], False),
            # A logical is no amount: the matched row's accumulation of it fails, the new row
            # cannot take it.
            ("logical in a money column", retyped(S_DOX=("L", 1, 0)),
             [{"TIN": "0123456789", "S_DOX": b"T", "S_TAXN": 2.0},
              {"TIN": "5", "S_DOX": b"T"}],
             [("0123456789", 1.0), ("5", None)],
             [row_error("0123456789", "S_DOX"), row_error("5", "S_DOX")], True),
            # Columns wider than the work table's that are no part of the match key are left
            # out of the new record, and the period is stamped anew anyway.
            ("PERIOD and KOD wider than the work table's",
             retyped(PERIOD=("N", 2, 0), KOD=("C", 12, 0)),
             [{"TIN": "5", "S_DOX": 8.0, "PERIOD": 10, "KOD": "123456789012"}],
             [("0123456789", 1.0), ("5", 8.0)],
             [row_error("5", "PERIOD"), row_error("5", "KOD")], False),
            # A comma is the decimal point where the digits after it fit the decimals.
            ("comma as the decimal point", REPORT_FIELDS,
             [{"TIN": "0123456789", "S_DOX": b"        1,5"}],
             [("0123456789", 2.5)], [], False),
        )
        for name, fields, rows, merged, lines, beeps in cases:
            with self.subTest(name):
                self.setUp()
                write_table(self.inst.path("A.DBF"),
                            numbered([{"TIN": "0123456789", "S_DOX": 1.0}]), common=COMMON)
                write_table(self.inst.path("B.DBF"), numbered(rows), fields, common=COMMON)
                result = self.inst.run("A.DBF", "B.DBF", "4")
                self.assertEqual(result.returncode, 0, result.describe())
                self.assertEqual(BEL in result.stderr, beeps, result.describe())
                records = read_table(self.inst.path("A.DBF"))
                self.assertEqual([(r["TIN"], r["S_DOX"]) for r in records[:-1]], merged)
                self.assertTrue(all(r["PERIOD"] == 4 for r in records))
                log = read_log(self.inst.path(LOG_FILE))
                self.assertEqual([line for line in log if "Ошибка с полем" in line], lines)

    def test_values_that_cannot_be_taken_as_they_stand_name_file_row_and_column(self):
        cases = (
            # "1,000" is no 1 in a column without decimals: the comma may be a separator of
            # thousands.
            ("thousands comma in a whole-number column", retyped(S_DOX=("N", 12, 0)),
             {"S_DOX": b"       1,000"}, "поле S_DOX", "not a number"),
            ("three digits after a comma in a two-decimal column", REPORT_FIELDS,
             {"S_DOX": b"     1,505"}, "поле S_DOX", "not a number"),
            # The match key decides whose money a row is: a key the work table cannot hold
            # ends the run.
            ("benefit code wider than the work table's", retyped(OZN_PILG=("N", 3, 0)),
             {"OZN_PILG": 100}, "поле OZN_PILG", "does not fit"),
            ("hire date in a logical column", retyped(D_PRIYN=("L", 1, 0)),
             {"D_PRIYN": b"T"}, "поле D_PRIYN", "not a date"),
        )
        for name, fields, value, column, reason in cases:
            with self.subTest(name):
                self.setUp()
                write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                            common=COMMON)
                write_table(self.inst.path("B.DBF"), numbered([
                    {"TIN": "2", "S_DOX": 1.0},
                    dict({"TIN": "3", "S_DOX": 1.0}, **value),
                ]), fields, common=COMMON)
                self.refused(["A.DBF", "B.DBF"], "файл «B.DBF»", column, "запись 2", reason)

    def test_headers_of_old_dos_programs_are_read_as_they_mean(self):
        tin = "АБ123456"
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": tin, "S_DOX": 1.0},
                                                       {"TIN": "2", "S_DOX": 2.0}]),
                    common=COMMON)

        def clipper_long_text(path):
            # A 300-character column before the money: the columns after it are where the
            # record length says, not 256 bytes earlier.
            fields = REPORT_FIELDS[:6] + (("PIB", "C", 300, 0),) + REPORT_FIELDS[6:]
            write_table(path, numbered([{"TIN": tin, "S_DOX": 4.0, "PIB": "Іваненко"},
                                        {"TIN": "2", "S_DOX": 8.0}]), fields, common=COMMON)

        def dos_866_marked_us(path):
            write_table(path, numbered([{"TIN": tin, "S_DOX": 4.0}, {"TIN": "2", "S_DOX": 8.0}]),
                        encoding="cp866", common=COMMON, code_page_byte=0x01)

        def names_padded_with_blanks(path):
            write_table(path, numbered([{"TIN": tin, "S_DOX": 4.0}, {"TIN": "2", "S_DOX": 8.0}]),
                        common=COMMON)
            data = bytearray(file_bytes(path))
            at = 32
            while data[at] != 0x0D:
                data[at:at + 11] = bytes(data[at:at + 11]).replace(b"\0", b" ")
                at += 32
            with open(path, "wb") as handle:
                handle.write(data)

        for name, write in (("Clipper long text column", clipper_long_text),
                            ("866 marked as the US code page", dos_866_marked_us),
                            ("names padded with blanks", names_padded_with_blanks)):
            with self.subTest(name):
                write(self.inst.path("B.DBF"))
                before = file_bytes(self.inst.path("A.DBF"))
                result = self.inst.run("A.DBF", "B.DBF", "4")
                self.assertEqual(result.returncode, 0, result.describe())
                records = read_table(self.inst.path("A.DBF"))
                self.assertEqual([(r["TIN"], r["S_DOX"]) for r in records],
                                 [("2", 10.0), (tin, 5.0), ("XXXXXXXXXX", 15.0)])
                with open(self.inst.path("A.DBF"), "wb") as handle:
                    handle.write(before)

    def test_records_beyond_the_header_count_end_the_run_naming_both_counts(self):
        # A program stopped before it updated the count: the third record's money would be lost.
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                    common=COMMON)
        data = bytearray(table_bytes(numbered([{"TIN": "1", "S_DOX": 2.0},
                                               {"TIN": "2", "S_DOX": 4.0},
                                               {"TIN": "3", "S_DOX": 8.0}]), common=COMMON))
        struct.pack_into("<I", data, 4, 2)
        with open(self.inst.path("B.DBF"), "wb") as handle:
            handle.write(data)
        self.refused(["A.DBF", "B.DBF"],
                     "Файл «B.DBF» поврежден: в нем больше записей, чем сказано в его заголовке "
                     "(по заголовку 2, в файле 3)", "B.DBF: the header counts 2 records")

    def test_files_of_other_kinds_are_no_tables_and_cut_tables_are_truncated(self):
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                    common=COMMON)
        csv = ("NP;PERIOD;RIK;KOD;TYP;TIN;S_NAR;S_DOX;S_TAXN;S_TAXP;OZN_DOX\r\n" +
               "".join(f"{n};4;2024;12345678;0;{n:010};0;1500.00;0;0;101\r\n"
                       for n in range(1, 40))).encode("cp1251")

        def spreadsheet(path):
            with zipfile.ZipFile(path, "w") as archive:
                archive.writestr("[Content_Types].xml", "<Types/>")
                archive.writestr("xl/workbook.xml", "<workbook/>")

        def raw(data):
            def write(path):
                with open(path, "wb") as handle:
                    handle.write(data)
            return write

        report = table_bytes(numbered([{"TIN": "1", "S_DOX": 2.0}, {"TIN": "2", "S_DOX": 4.0}]),
                             common=COMMON)
        cases = (("a CSV export", raw(csv), NOT_A_TABLE),
                 ("a text", raw("Звіт 1ДФ за 4 квартал\r\n".encode("cp1251") * 3), NOT_A_TABLE),
                 ("a spreadsheet", spreadsheet, NOT_A_TABLE),
                 ("a table cut in its records", raw(report[:-60]), TRUNCATED),
                 ("a table cut in its header", raw(report[:100]), TRUNCATED))
        for name, write, reason in cases:
            with self.subTest(name):
                write(self.inst.path("B.DBF"))
                result = self.refused(["A.DBF", "B.DBF"], "Файл «B.DBF» " + reason)
                other = TRUNCATED if reason == NOT_A_TABLE else NOT_A_TABLE
                self.assertNotIn(other, result.stderr)


if __name__ == "__main__":
    unittest.main()
