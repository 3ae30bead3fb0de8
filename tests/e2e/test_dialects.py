"""Reports in the forms accountants receive them: Visual FoxPro tables with binary columns,
tables that do not name their code page, dates held as text, amounts a writer could not fit
into their field. Each merges with exact amounts, or ends the run with a message naming the
input file, the column and the record.
"""
import datetime
import decimal
import unittest

from raw_dbf import REPORT_FIELDS, write_table
from zuvrex_testlib import ENTRY_ERROR_CAPTION, Installation, file_bytes, read_table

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
        and leave the first input as it was."""
        before = file_bytes(self.inst.path(names[0]))
        result = self.inst.run(*names, "4")
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertIn(ENTRY_ERROR_CAPTION, result.stderr)
        for part in parts:
            self.assertIn(part, result.stderr)
        self.assertEqual(file_bytes(self.inst.path(names[0])), before)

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
        # The field was too narrow for the amount when it was written: the amount is lost, and
        # merging on as if it were blank would deliver a report without it.
        for name, tin in (("into a merged record", "1"), ("as a new record", "2")):
            with self.subTest(name):
                self.setUp()
                write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                            common=COMMON)
                write_table(self.inst.path("B.DBF"), numbered([
                    {"TIN": "9", "S_DOX": 3.0},
                    {"TIN": tin, "S_DOX": b"************"},
                ]), common=COMMON)
                self.refused(["A.DBF", "B.DBF"], "B.DBF", "'S_DOX'", "record 2", "unknown number")

    def test_value_that_cannot_be_carried_names_the_input_file_column_and_record(self):
        write_table(self.inst.path("A.DBF"), numbered([{"TIN": "1", "S_DOX": 1.0}]),
                    common=COMMON)
        write_table(self.inst.path("B.DBF"), numbered([
            {"TIN": "2", "S_DOX": 1.0},
            {"TIN": "3", "S_DOX": 1.0, "KOD": "123456789012"},
        ]), retyped(KOD=("C", 12, 0)), common=COMMON)
        self.refused(["A.DBF", "B.DBF"], "B.DBF", "'KOD'", "record 2", "sorted.DBF",
                     "longer than the column")


if __name__ == "__main__":
    unittest.main()
