"""Money is added, rounded and totalled as exact decimals: amounts with more decimals than the
report's columns, many small amounts after a large one, and negative amounts give the exact
decimal result in every merged row and in the total row. And a merge whose result would hold
more rows than a report can number is refused before anything is delivered.
"""
import decimal
import struct
import unittest

from raw_dbf import REPORT_FIELDS, write_table
from zuvrex_testlib import ENTRY_ERROR_CAPTION, Installation, file_bytes

COMMON = {"PERIOD": 3, "RIK": 2010, "KOD": "12345678", "TYP": 0, "OZN_DOX": 101}
D = decimal.Decimal


def with_money(width, decimals, kind="N"):
    """The report layout with money columns of another type, width and number of decimals."""
    return tuple((n, kind, width, decimals) if n.startswith("S_") else (n, k, w, d)
                 for n, k, w, d in REPORT_FIELDS)


def raw_column(path, column):
    """The text of `column` in every live record, as stored (blanks stripped)."""
    data = file_bytes(path)
    count, header_length, record_length = struct.unpack("<IHH", data[4:12])
    offset = 1
    for at in range(32, header_length - 1, 32):
        name = data[at:at + 11].split(b"\0")[0].decode("ascii")
        width = data[at + 16]
        if name == column:
            break
        offset += width
    else:
        raise AssertionError(f"{path}: no column {column}")
    values = []
    for n in range(count):
        record = data[header_length + n * record_length:header_length + (n + 1) * record_length]
        if record[:1] != b"*":
            values.append(record[offset:offset + width].decode("ascii").strip())
    return values


def r(tin, dox):
    return {"TIN": tin, "S_DOX": dox, "S_NAR": dox, "S_TAXN": dox, "S_TAXP": dox}


# name, rows of the first input (report layout), rows of the second input, the second input's
# layout, and the S_DOX texts expected in the delivered rows (in TIN order).
CASES = [
    ("3 decimals added into 2", [r("1", b"0.03")], [r("1", b"0.005")], with_money(15, 3),
     ["0.04"]),
    ("3 decimals alone", [r("9", b"1.00")], [r("1", b"0.035")], with_money(15, 3),
     ["0.04", "1.00"]),
    ("negative half rounds away from zero", [r("1", b"-0.03")], [r("1", b"-0.005")],
     with_money(15, 3), ["-0.04"]),
    # Halves that rounding to the even cent, or towards zero, would take the other way.
    ("a half rounds up, away from the even cent", [r("1", b"0.02")], [r("1", b"0.005")],
     with_money(15, 3), ["0.03"]),
    ("a negative half rounds down, away from the even cent", [r("1", b"-0.02")],
     [r("1", b"-0.005")], with_money(15, 3), ["-0.03"]),
    ("4 decimals below the half", [r("1", b"0.03")], [r("1", b"0.0049")], with_money(15, 4),
     ["0.03"]),
    ("4 decimals at the half", [r("1", b"0.03")], [r("1", b"0.0050")], with_money(15, 4),
     ["0.04"]),
    ("a loss taken from a gain", [r("1", b"100.10")], [r("1", b"-100.105")], with_money(15, 3),
     ["-0.01"]),
    ("float columns of 3 decimals", [r("1", b"0.03")], [r("1", b"0.005")], with_money(15, 3, "F"),
     ["0.04"]),
    # A merged amount is the exact sum of its rows, rounded once: the same in any order.
    ("half a cent twice", [r("1", b"0.00")], [r("1", b"0.005"), r("1", b"0.005")],
     with_money(15, 3), ["0.01"]),
    ("half a cent, then a cent taken", [r("1", b"0.00")], [r("1", b"0.005"), r("1", b"-0.010")],
     with_money(15, 3), ["-0.01"]),
    ("a cent taken, then half a cent", [r("1", b"0.00")], [r("1", b"-0.010"), r("1", b"0.005")],
     with_money(15, 3), ["-0.01"]),
    ("a new record's half cent kept for its sum", [r("9", b"1.00")],
     [r("1", b"0.004"), r("1", b"0.004")], with_money(15, 3), ["0.01", "1.00"]),
    ("wide column near its limit", [r("1", b"999999999.98")], [r("1", b"0.014")],
     with_money(20, 3), ["999999999.99"]),
    # Amounts stored as a table writes them (numbers here; the bytes above are left-aligned)
    # are summed on their digits, and the sums join the amounts added any other way.
    ("sums on the digits, then 3 decimals", [r("1", 0.03), r("1", 0.03)], [r("1", b"0.005")],
     with_money(15, 3), ["0.07"]),
    ("an amount in another form between sums on the digits",
     [r("1", 1.0), r("1", 1.0), r("1", b"1.5"), r("1", 1.0)], [r("2", 0.0)], REPORT_FIELDS,
     ["4.50", "0.00"]),
]


class ExactMoneyTest(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)

    def merge(self, first, second, second_fields=REPORT_FIELDS):
        number = lambda rows: [dict({"NP": n}, **row) for n, row in enumerate(rows, 1)]
        write_table(self.inst.path("A.DBF"), number(first), REPORT_FIELDS, "cp1251", COMMON)
        write_table(self.inst.path("B.DBF"), number(second), second_fields, "cp1251", COMMON)
        return self.inst.run("A.DBF", "B.DBF", "4")

    def assert_total_is_the_sum(self):
        for column in ("S_NAR", "S_DOX", "S_TAXN", "S_TAXP"):
            values = raw_column(self.inst.path("A.DBF"), column)
            self.assertEqual(D(values[-1]), sum(D(v) for v in values[:-1]), column)

    def test_merged_amounts_are_exact(self):
        for name, first, second, fields, expected in CASES:
            with self.subTest(name):
                self.setUp()
                result = self.merge(first, second, fields)
                self.assertEqual(result.returncode, 0, result.describe())
                # Every money column of a row holds the same amounts, and so the same sum.
                for column in ("S_NAR", "S_DOX", "S_TAXN", "S_TAXP"):
                    values = raw_column(self.inst.path("A.DBF"), column)
                    self.assertEqual(values[:-1], expected, column)
                    self.assertEqual(D(values[-1]), sum(D(v) for v in expected), column)

    def test_total_of_many_small_amounts_after_a_large_one(self):
        # Added up in binary floating point, this total comes out a cent off its rows.
        first = [r("0000000000", b"990000000.00")]
        second = [r("%010d" % n, b"0.06") for n in range(1, 87501)]
        result = self.merge(first, second)
        self.assertEqual(result.returncode, 0, result.describe())
        values = raw_column(self.inst.path("A.DBF"), "S_DOX")
        self.assertEqual(len(values), 87502)
        self.assertEqual(values[-1], "990005250.00")
        self.assert_total_is_the_sum()


class WideColumnsTest(unittest.TestCase):
    """An installation whose tables were given money columns wider than the report's: the total
    of amounts of 18 digits, beyond what a 64-bit count of cents can add up, is still exact."""

    def test_total_of_wide_amounts_is_exact(self):
        inst = Installation()
        self.addCleanup(inst.cleanup)
        wide = with_money(20, 2)
        for name in ("sorted.DBF", "template.dbf"):
            write_table(inst.path(name), [], wide, "cp1251")
        amount = b"9999999999999999.99"
        for name, tins in (("A.DBF", range(0, 5)), ("B.DBF", range(5, 10))):
            rows = [dict({"NP": n + 1}, **r("%010d" % tin, amount)) for n, tin in enumerate(tins)]
            write_table(inst.path(name), rows, wide, "cp1251", COMMON)
        result = inst.run("A.DBF", "B.DBF", "4")
        self.assertEqual(result.returncode, 0, result.describe())
        for column in ("S_NAR", "S_DOX", "S_TAXN", "S_TAXP"):
            values = raw_column(inst.path("A.DBF"), column)
            self.assertEqual(values, ["9999999999999999.99"] * 10 + ["99999999999999999.90"],
                             column)


class RowLimitTest(unittest.TestCase):
    """A report numbers its ordinary rows 1 to 99,990: rows numbered beyond would be taken for
    the tool's own service rows, and skipped, when the report is merged again."""

    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.cleanup)

    def write_records(self, count):
        half = count // 2
        rows = lambda first, last: [{"NP": n - first + 1, "TIN": "%010d" % n, "S_DOX": 1.0}
                                    for n in range(first, last)]
        write_table(self.inst.path("A.DBF"), rows(0, half), REPORT_FIELDS, "cp1251", COMMON)
        write_table(self.inst.path("B.DBF"), rows(half, count), REPORT_FIELDS, "cp1251",
                    COMMON)

    def test_the_highest_row_number_is_delivered(self):
        self.write_records(99990)
        result = self.inst.run("A.DBF", "B.DBF", "4")
        self.assertEqual(result.returncode, 0, result.describe())
        numbers = raw_column(self.inst.path("A.DBF"), "NP")
        self.assertEqual((len(numbers), numbers[-2], numbers[-1]), (99991, "99990", "99999"))

    def test_one_row_more_is_refused_before_delivery(self):
        self.write_records(99991)
        before = file_bytes(self.inst.path("A.DBF"))
        result = self.inst.run("A.DBF", "B.DBF", "4")
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertIn(ENTRY_ERROR_CAPTION, result.stderr)
        self.assertIn("99991", result.stderr)
        self.assertIn("99990", result.stderr)
        self.assertEqual(file_bytes(self.inst.path("A.DBF")), before)
        self.assertEqual(self.inst.log_names(), [])


if __name__ == "__main__":
    unittest.main()
