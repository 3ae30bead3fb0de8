"""The tool's merge against a plain one: tests/fixtures/plain_merge merges the same inputs through
the table component's field calls and its filter language (each row looked up by the match
rule's filter text, each sum read and written back), and the tool's work table and delivered
report must be the same bytes as that merge's. Inputs are generated (many records per taxpayer,
every income kind the rule treats apart) and hostile (amounts in odd forms and other decimals,
key columns of other types, a TIN in a number column, a logical in a money column, columns
wider than the work table's, sums at the column's limit and beyond it).
"""
import datetime
import os
import random
import shutil
import struct
import subprocess
import unittest

from raw_dbf import REPORT_FIELDS, write_table
from zuvrex_testlib import BIN_DIR, INSTALLED_TABLES, Installation, file_bytes, read_table

TEST_BIN_DIR = os.environ.get("ZUVREX_TEST_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "tests")
PLAIN_MERGE = os.path.join(TEST_BIN_DIR, "plain_merge")

COMMON = {"PERIOD": 3, "RIK": 2010, "KOD": "12345678", "TYP": 0}
D = datetime.date


def layout(**changes):
    """The report layout with some columns of another type, width or decimals."""
    return tuple((n,) + changes[n] if n in changes else (n, k, w, d)
                 for n, k, w, d in REPORT_FIELDS)


def amount(units, decimals, width=12):
    """`units` of 10^-decimals as a right-aligned number text of `width` bytes."""
    sign = "-" if units < 0 else ""
    digits = str(abs(units)).rjust(decimals + 1, "0")
    text = sign + (digits[:-decimals] + "." + digits[-decimals:] if decimals else digits)
    return text.rjust(width).encode("ascii")


def generated_rows(seed, count, tins, decimals=2):
    """Rows drawn from few taxpayers, so that each has many records: every income kind the
    rule treats apart (1 and 2 as one, 22 clearing the benefit code), benefit codes, hire and
    dismissal dates from small sets so that rows meet each other in both orders."""
    rng = random.Random(seed)
    rows = []
    for np in range(1, count + 1):
        values = {
            "NP": np,
            "TIN": rng.choice(tins),
            "OZN_DOX": rng.choice((1, 2, 22, 101, 101, 126)),
            "OZN_PILG": rng.choice((None, None, 1, 2)),
            "D_PRIYN": rng.choice((None, None, D(2005, 3, 1), D(2008, 7, 15))),
            "D_ZVILN": rng.choice((None, None, None, D(2010, 1, 31), D(2010, 2, 28))),
        }
        for name in ("S_NAR", "S_DOX", "S_TAXN", "S_TAXP"):
            values[name] = amount(rng.randrange(-500, 10 ** (decimals + 4)), decimals)
        rows.append(values)
    return rows


class DifferentialTest(unittest.TestCase):
    def setUp(self):
        self.install = Installation()
        self.addCleanup(self.install.cleanup)

    def merge_both(self, inputs):
        """Writes the inputs ((rows, fields) each) into the installation, merges them with the
        tool and with plain_merge, and returns the tool's result and plain_merge's exit
        status."""
        plain = self.install.subdir("plain")
        originals = self.install.subdir("originals")
        for name in INSTALLED_TABLES:
            shutil.copy2(os.path.join(BIN_DIR, name), os.path.join(plain, name))
        names = []
        for i, (rows, fields) in enumerate(inputs):
            name = f"IN{i + 1}.DBF"
            write_table(self.install.path(name), rows, fields, common=COMMON)
            shutil.copy2(self.install.path(name), os.path.join(originals, name))
            names.append(name)
        result = self.install.run(*names, "4")
        completed = subprocess.run(
            [PLAIN_MERGE, plain, "4"] + [os.path.join(originals, n) for n in names],
            capture_output=True, text=True)
        return result, completed, plain, originals, names

    def check_same(self, inputs):
        result, plain_run, plain, _, names = self.merge_both(inputs)
        self.assertEqual(plain_run.returncode, 0, plain_run.stderr)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(file_bytes(self.install.path("sorted.DBF")),
                         file_bytes(os.path.join(plain, "sorted.DBF")), "sorted.DBF")
        self.assertEqual(file_bytes(self.install.path(names[0])),
                         file_bytes(os.path.join(plain, "template.dbf")), "delivered report")

    def test_generated_inputs(self):
        tins = ["1234567890", "0000000000", "", "2222222222"]
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                self.check_same([(generated_rows(seed * 10 + f, 150, tins), REPORT_FIELDS)
                                 for f in range(3)])
                self.install.cleanup()
                self.install = Installation()

    def test_one_taxpayer_with_many_dismissal_dates(self):
        # Records that differ only in their dismissal dates, rows without one that records take
        # in, and dated rows that find an undated record first: in both orders, across files.
        rng = random.Random(5)
        dates = [None] * 12 + [D(2000 + i // 12, 1 + i % 12, 1 + i % 28) for i in range(40)]

        def rows(count):
            return [{"NP": np, "TIN": "0000000000", "OZN_DOX": rng.choice((1, 2, 101)),
                     "D_PRIYN": D(1999, 1, 1), "D_ZVILN": rng.choice(dates),
                     "S_DOX": amount(rng.randrange(1, 10 ** 5), 2)}
                    for np in range(1, count + 1)]
        self.check_same([(rows(300), REPORT_FIELDS), (rows(300), REPORT_FIELDS)])

    def test_hostile_inputs(self):
        r = generated_rows
        cases = [
            ("dismissal date taken in, then a row without one",
             [([{"NP": 1, "TIN": "1", "S_DOX": b"1.00", "OZN_DOX": 101},
                {"NP": 2, "TIN": "1", "S_DOX": b"2.00", "OZN_DOX": 101,
                 "D_ZVILN": D(2010, 3, 1)},
                {"NP": 3, "TIN": "1", "S_DOX": b"4.00", "OZN_DOX": 101}], REPORT_FIELDS),
              ([{"NP": 1, "TIN": "1", "S_DOX": b"8.00", "OZN_DOX": 101,
                 "D_ZVILN": D(2010, 4, 1)}], REPORT_FIELDS)]),
            ("kinds 1 and 2 as one, kind 22 clearing its benefit code",
             [([{"NP": 1, "TIN": "5", "S_DOX": b"1.00", "OZN_DOX": 2},
                {"NP": 2, "TIN": "5", "S_DOX": b"2.00", "OZN_DOX": 1},
                {"NP": 3, "TIN": "5", "S_DOX": b"3.00", "OZN_DOX": 22, "OZN_PILG": 1},
                {"NP": 4, "TIN": "5", "S_DOX": b"4.00", "OZN_DOX": 22, "OZN_PILG": 1},
                {"NP": 5, "TIN": "5", "S_DOX": b"5.00", "OZN_DOX": 22}], REPORT_FIELDS)]),
            ("amounts in odd forms",
             [(r(4, 40, ["7", "8"]), REPORT_FIELDS),
              ([{"NP": 1, "TIN": "7", "OZN_DOX": 101, "S_NAR": b"12.5", "S_DOX": b"  1,25",
                 "S_TAXN": b"1.E+3", "S_TAXP": b"0.125\0\0\0\0\0\0\0"},
                {"NP": 2, "TIN": "8", "OZN_DOX": 1, "S_NAR": b"    -0.005", "S_DOX": b"7",
                 "S_TAXN": b"\0\0\0\0\0\0\0\0\0\0\0\0", "S_TAXP": b"1e-2"}], REPORT_FIELDS)]),
            ("other decimals",
             [(r(5, 60, ["3", "4"]), REPORT_FIELDS),
              (r(6, 60, ["3", "4"], decimals=4), layout(S_NAR=("N", 12, 4), S_DOX=("N", 12, 4),
                                                        S_TAXN=("N", 12, 4),
                                                        S_TAXP=("N", 12, 4))),
              ([{"NP": 1, "TIN": "3", "OZN_DOX": 101, "S_DOX": b"5"},
                {"NP": 2, "TIN": "4", "OZN_DOX": 2, "S_DOX": b"-12"}],
               layout(S_DOX=("N", 6, 0)))]),
            ("key columns of other types",
             [(r(7, 60, ["11", "12"]), REPORT_FIELDS),
              ([{"NP": 1, "TIN": b"11", "OZN_DOX": b"  1.0", "D_PRIYN": b"01.03.2005",
                 "D_ZVILN": b"31.01.2010", "OZN_PILG": b" 1", "S_DOX": b"1.00"},
                {"NP": 2, "TIN": b"12", "OZN_DOX": b"101.0", "D_PRIYN": b"2008-07-15",
                 "D_ZVILN": b"", "OZN_PILG": b"", "S_DOX": b"2.00"}],
               layout(TIN=("C", 14, 0), OZN_DOX=("N", 5, 1), D_PRIYN=("C", 10, 0),
                      D_ZVILN=("C", 10, 0), OZN_PILG=("C", 2, 0)))]),
            ("columns of other types and widths",
             [(r(10, 40, ["0123456789", "0000000042"]), REPORT_FIELDS),
              ([{"NP": 1, "TIN": 123456789, "OZN_DOX": 101, "S_DOX": b"1.00",
                 "S_TAXP": b"T", "KOD": "123456789012", "PERIOD": 10},
                {"NP": 2, "TIN": 42, "OZN_DOX": 126, "S_DOX": b"2.00", "S_TAXP": b"F"},
                {"NP": 3, "TIN": 7, "OZN_DOX": 101, "S_DOX": b"4.00", "S_TAXP": b"T",
                 "KOD": "123456789012", "PERIOD": 10},
                {"NP": 4, "TIN": 8, "OZN_DOX": 101, "S_DOX": b"8.00", "S_TAXP": b"?"}],
               layout(TIN=("N", 10, 0), S_TAXP=("L", 1, 0), KOD=("C", 12, 0),
                      PERIOD=("N", 2, 0)))]),
            ("a column the input lacks",
             [(r(8, 30, ["21"]), REPORT_FIELDS),
              (r(9, 30, ["21"]), tuple(f for f in REPORT_FIELDS if f[0] != "S_TAXN"))]),
            # GDAL and shapelib store an empty number as asterisks: blank everywhere but an
            # amount. Amounts as text are read as the decimals they say.
            ("text amounts and asterisks",
             [(r(12, 40, ["31", "32"]), REPORT_FIELDS),
              ([{"NP": 1, "TIN": "31", "OZN_DOX": 101, "S_DOX": b"1,5", "S_NAR": b"12.345",
                 "S_TAXN": b" 0.0049999999999999999", "S_TAXP": b"", "OZN_PILG": b"**",
                 "OZNAKA": b"*"},
                {"NP": 2, "TIN": "32", "OZN_DOX": 126, "S_DOX": b"-0,05", "S_NAR": b"1.E+2",
                 "S_TAXN": b"7", "S_TAXP": b"0.005", "OZN_PILG": b"**"},
                {"NP": 3, "TIN": "33", "OZN_DOX": b"***", "S_DOX": b"0.0049999999999999999",
                 "S_NAR": b"2,25"}],
               layout(S_NAR=("C", 8, 0), S_DOX=("C", 21, 0), S_TAXN=("C", 22, 0),
                      S_TAXP=("C", 6, 0)))]),
            ("sums at the column's limit",
             [([{"NP": 1, "TIN": "9", "OZN_DOX": 101, "S_DOX": b"999999999.00"},
                {"NP": 2, "TIN": "19", "OZN_DOX": 101, "S_DOX": b"-99999999.00"}],
               REPORT_FIELDS),
              ([{"NP": 1, "TIN": "9", "OZN_DOX": 101, "S_DOX": b"0.99"},
                {"NP": 2, "TIN": "19", "OZN_DOX": 101, "S_DOX": b"-0.99"}], REPORT_FIELDS)]),
        ]
        for name, inputs in cases:
            with self.subTest(case=name):
                self.check_same(inputs)
                self.install.cleanup()
                self.install = Installation()

    def test_sum_rounded_as_it_is_written(self):
        # Half a cent below zero added to a sum above zero: the sum 884.655 is rounded as it is
        # written (away from zero, to 884.66), not the amount on its own (to -0.01).
        self.check_same([([{"NP": 1, "TIN": "1", "OZN_DOX": 101, "S_NAR": b"884.66"}],
                          REPORT_FIELDS),
                         ([{"NP": 1, "TIN": "1", "OZN_DOX": 101, "S_NAR": b"-0.005"},
                           {"NP": 2, "TIN": "2", "OZN_DOX": 101, "S_NAR": b"0.005"}],
                          REPORT_FIELDS)])

    def test_sums_do_not_depend_on_the_order_of_the_rows(self):
        # Half cents are held exactly: each order of the same amounts gives the same sums, the
        # exact sum rounded once.
        fields = layout(S_NAR=("N", 12, 3), S_DOX=("N", 12, 3), S_TAXN=("N", 12, 3),
                        S_TAXP=("N", 12, 3))
        amounts = [b"0.005", b"-0.010", b"0.005", b"0.004", b"-0.001", b"0.013"]
        rng = random.Random(3)
        for attempt in range(4):
            order = amounts[:]
            rng.shuffle(order)
            rows = [{"NP": n, "TIN": "1", "OZN_DOX": 101, "S_NAR": a, "S_DOX": a, "S_TAXN": a,
                     "S_TAXP": a} for n, a in enumerate(order, 1)]
            with self.subTest(order=order):
                self.check_same([([{"NP": 1, "TIN": "1", "OZN_DOX": 101}], REPORT_FIELDS),
                                 (rows, fields)])
                delivered = read_table(self.install.path("IN1.DBF"))
                self.assertEqual(delivered[0]["S_DOX"], 0.02)  # 0.016, rounded once
                self.install.cleanup()
                self.install = Installation()

    def test_failed_run_keeps_the_sums_merged_so_far(self):
        # The third row's sum does not fit S_DOX: the run fails, the first input stays as it
        # was, and the work table holds every sum merged before that row.
        inputs = [(generated_rows(11, 60, ["9", "10"]), REPORT_FIELDS),
                  ([{"NP": 1, "TIN": "9", "OZN_DOX": 101, "S_DOX": b"999999999.99"},
                    {"NP": 2, "TIN": "9", "OZN_DOX": 101, "S_DOX": b"1.00"},
                    {"NP": 3, "TIN": "9", "OZN_DOX": 101, "S_DOX": b"999999999.99"},
                    {"NP": 4, "TIN": "10", "OZN_DOX": 101, "S_DOX": b"1.00"}], REPORT_FIELDS)]
        result, plain_run, plain, originals, names = self.merge_both(inputs)
        self.assertEqual(plain_run.returncode, 1, plain_run.stderr)
        self.assertEqual(result.returncode, 1, result.describe())
        self.assertEqual(file_bytes(self.install.path(names[0])),
                         file_bytes(os.path.join(originals, names[0])))
        self.assertEqual(file_bytes(self.install.path("sorted.DBF")),
                         file_bytes(os.path.join(plain, "sorted.DBF")))


# A value of S_DOX in each column form: the report's N(12,2), an N of three decimals, and text
# (C) as a person typed it; what the row's S_DOX becomes (as written, or "" for blank), or a text
# that the first line of standard error holds.
TEXT = ("C", 24, 0)
N3 = ("N", 15, 3)
BOTH_FATES_CASES = [
    ("amount as written", None, b"    12.50", "12.50"),
    ("left-aligned amount", None, b"12.5", "12.50"),
    ("comma within the decimals", None, b"  1,5", "1.50"),
    ("three digits after a comma", None, b"   1,505", "Не удается прочитать значение"),
    ("half a cent, finer column", N3, b"  0.005", "0.01"),
    ("below half a cent, finer column", N3, b" -0.004", "0.00"),
    ("text amount", TEXT, b"1250.75", "1250.75"),
    ("text amount with a comma", TEXT, b"  1,5", "1.50"),
    ("text thousand with a separator", TEXT, b"1,000", "Не удается прочитать значение"),
    ("text with three digits after the comma", TEXT, b"12,345", "Не удается прочитать значение"),
    ("text with a rounding comma", TEXT, b"1,555", "Не удается прочитать значение"),
    ("text of 20 significant digits", TEXT, b"0.0049999999999999999", "0.00"),
    ("text at half a cent", TEXT, b"0.005", "0.01"),
    ("text in exponent form", TEXT, b"1.E+3", "1000.00"),
    ("blank text", TEXT, b"", ""),
    ("damaged amount", None, b"   12abc", "Не удается прочитать значение"),
    ("damaged text amount", TEXT, b"12abc", "Не удается прочитать значение"),
    ("asterisks", None, b"************", "Сумма неизвестна: в поле одни звездочки"),
    ("asterisks as text", TEXT, b"***", "Сумма неизвестна: в поле одни звездочки"),
    ("amount too wide for the report", ("N", 16, 2), b"1234567890123.45",
     "Значение не помещается в поле"),
]


class BothFatesTest(unittest.TestCase):
    """Each value goes through both fates of a row: in one run its row starts a record, in the
    other it is added into a record of 0.00 that an earlier input made. The row's amount must
    come out the same, or be refused in the same words, naming the same file, row, column and
    TIN."""

    def run_fate(self, fields, value, matched):
        install = Installation()
        self.addCleanup(install.cleanup)
        write_table(install.path("A.DBF"), [{"NP": 1, "TIN": "5" if matched else "9",
                                             "OZN_DOX": 101, "S_DOX": b"0.00"}],
                    REPORT_FIELDS, common=COMMON)
        write_table(install.path("B.DBF"), [{"NP": 1, "TIN": "5", "OZN_DOX": 101,
                                             "S_DOX": value}], fields, common=COMMON)
        result = install.run("A.DBF", "B.DBF", "4")
        if result.returncode != 0:
            return result.stderr.split("\n")[0], result.stderr
        delivered = file_bytes(install.path("A.DBF"))
        return raw_value(delivered, "TIN", "5", "S_DOX"), result.stderr

    def test_each_value_comes_out_the_same_in_both_fates(self):
        for name, column, value, expected in BOTH_FATES_CASES:
            with self.subTest(name):
                fields = layout(S_DOX=column) if column else REPORT_FIELDS
                new, new_stderr = self.run_fate(fields, value, matched=False)
                added, added_stderr = self.run_fate(fields, value, matched=True)
                if expected == "":
                    # A new record keeps a blank amount blank; added, it adds nothing to 0.00.
                    self.assertEqual((new, added), ("", "0.00"))
                    continue
                self.assertEqual(new, added, f"{new_stderr}\n---\n{added_stderr}")
                if expected[0].isdigit():
                    self.assertEqual(new, expected)
                else:
                    self.assertIn(expected, new)
                    self.assertIn("файл «B.DBF», поле S_DOX, запись 1, ид. номер 5", new)


def raw_value(data, key_column, key, column):
    """The text of `column` (blanks stripped) in the live record whose `key_column` is `key`."""
    count, header_length, record_length = struct.unpack("<IHH", data[4:12])
    offsets = {}
    offset = 1
    for at in range(32, header_length - 1, 32):
        if data[at] == 0x0D:
            break
        name = data[at:at + 11].split(b"\0")[0].decode("ascii")
        offsets[name] = (offset, data[at + 16])
        offset += data[at + 16]
    for n in range(count):
        record = data[header_length + n * record_length:header_length + (n + 1) * record_length]
        start, width = offsets[key_column]
        if record[:1] != b"*" and record[start:start + width].strip().decode("cp1251") == key:
            start, width = offsets[column]
            return record[start:start + width].strip().decode("ascii")
    raise AssertionError(f"no record with {key_column} {key}")


if __name__ == "__main__":
    unittest.main()
