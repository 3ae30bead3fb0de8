"""Writes dBASE III report tables byte by byte, for tests that need large inputs fast (tens of
thousands of rows in a fraction of a second) or bytes that no DBF library would write: control
characters, a chosen code page (or none), values at and beyond their column's width, and the
binary columns of Visual FoxPro (I, B, Y, T), character columns wider than 255 as Clipper
stores them.
"""
import datetime
import decimal
import struct

# The installed report layout: (name, type, width, decimals), in file order.
REPORT_FIELDS = (("NP", "N", 5, 0), ("PERIOD", "N", 1, 0), ("RIK", "N", 4, 0),
                 ("KOD", "C", 10, 0), ("TYP", "N", 1, 0), ("TIN", "C", 10, 0),
                 ("S_NAR", "N", 12, 2), ("S_DOX", "N", 12, 2), ("S_TAXN", "N", 12, 2),
                 ("S_TAXP", "N", 12, 2), ("OZN_DOX", "N", 3, 0), ("D_PRIYN", "D", 8, 0),
                 ("D_ZVILN", "D", 8, 0), ("OZN_PILG", "N", 2, 0), ("OZNAKA", "N", 1, 0))

CODE_PAGE_BYTES = {"cp1251": 0xC9, "cp866": 0x65}

# Julian day number of 1 January of year 1, less one: what date.toordinal() counts from.
JULIAN_DAY_OF_ORDINAL_0 = 1721425


def field_bytes(value, kind, width, decimals, encoding):
    """The bytes of one field. `value` may be bytes (taken as they are, padded with blanks to
    the width), None (blank), a number or a text; a value that does not fit raises."""
    if value is None:
        data = b" " * width
    elif isinstance(value, bytes):
        data = value.ljust(width)
    elif kind == "I":
        data = struct.pack("<i", value)
    elif kind == "B":
        data = struct.pack("<d", value)
    elif kind == "Y":  # currency: ten-thousandths; give a decimal.Decimal or a text for exactness
        data = struct.pack("<q", int(decimal.Decimal(str(value)).scaleb(4)))
    elif kind == "T":  # a date or datetime: Julian day, then milliseconds since midnight
        moment = value if isinstance(value, datetime.datetime) else datetime.datetime.combine(
            value, datetime.time())
        milliseconds = (moment.hour * 3600 + moment.minute * 60 + moment.second) * 1000
        data = struct.pack("<ii", moment.toordinal() + JULIAN_DAY_OF_ORDINAL_0, milliseconds)
    elif kind == "N":
        data = ("%*.*f" % (width, decimals, value)).encode("ascii")
    elif kind == "D":
        data = value.strftime("%Y%m%d").encode("ascii")
    else:
        data = str(value).encode(encoding).ljust(width)
    if len(data) != width:
        raise ValueError(f"{value!r} does not fit in {width} bytes")
    return data


def table_bytes(rows, fields=REPORT_FIELDS, encoding="cp1251", common=None, version=0x03,
                code_page_byte=None):
    """A whole table file: header, descriptors, one record per dict of `rows` (columns by name;
    missing ones blank, `common` values shared by every row), end-of-file mark. Texts are
    written in `encoding`; the header names it unless `code_page_byte` is given (0: none).
    Visual FoxPro versions (0x30 to 0x32) get the 263-byte backlink after the descriptors."""
    common = common or {}
    backlink = 263 if version in (0x30, 0x31, 0x32) else 0
    if code_page_byte is None:
        code_page_byte = CODE_PAGE_BYTES[encoding]
    record_length = 1 + sum(width for _, _, width, _ in fields)
    header_length = 32 + 32 * len(fields) + 1 + backlink
    out = bytearray(struct.pack("<B3BIHH", version, 110, 1, 1, len(rows), header_length,
                                record_length))
    out += bytes(17) + bytes([code_page_byte]) + bytes(2)
    for name, kind, width, decimals in fields:
        out += name.encode("ascii").ljust(11, b"\0") + kind.encode("ascii") + bytes(4)
        if kind == "C" and width > 255:  # Clipper: the width's high byte in the decimal count
            width, decimals = width & 0xFF, width >> 8
        out += bytes([width, decimals]) + bytes(14)
    out += b"\r" + bytes(backlink)
    for row in rows:
        values = dict(common)
        values.update(row)
        out += b" "
        for name, kind, width, decimals in fields:
            out += field_bytes(values.get(name), kind, width, decimals, encoding)
    out += b"\x1a"
    return bytes(out)


def write_table(path, rows, fields=REPORT_FIELDS, encoding="cp1251", common=None, **header):
    with open(path, "wb") as handle:
        handle.write(table_bytes(rows, fields, encoding, common, **header))
    return path
