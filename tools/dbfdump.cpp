// dbfdump: prints a dBASE table as an aligned text table or as CSV: its columns with their
// types, then every record, deleted ones marked with '*'. For looking at reports and results.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "tables/dbf_format.h"
#include "tables/field_codec.h"

namespace {

constexpr char kUsage[] =
    "usage: dbfdump [--csv] FILE.DBF\n"
    "Prints the table's columns and records (deleted records marked '*').\n";

std::string CellText(const tables::FieldDef& field, const char* record, platform::CodePage page) {
  try {
    // DecodeField may throw on a damaged value; the catch below then falls through to the
    // raw-bytes return.
    const tables::Value value = tables::DecodeField(field, record, page);
    switch (value.kind()) {
      case tables::Value::Kind::kBlank:
        return std::string();
      case tables::Value::Kind::kInteger:
        return std::to_string(value.integer());
      case tables::Value::Kind::kFloat: {
        // The binary number columns have no text of their own: their shortest exact text.
        if (field.type != 'N' && field.type != 'F') return tables::ReadText(field, record, page);
        // Show numbers with the column's decimals, as they stand in the file.
        std::string text(static_cast<std::size_t>(field.width), ' ');
        tables::FormatNumberField(value.real(), field.width, field.decimals, text.data());
        // This drops the padding that FormatNumberField leaves at the front. If the formatted text
        // is all spaces, find_first_not_of returns npos, substr throws std::out_of_range, and the
        // cell falls back to the marked raw bytes.
        return std::string(text.substr(text.find_first_not_of(' ')));
      }
      case tables::Value::Kind::kDate:
        return tables::FormatDateText(value.date());
      case tables::Value::Kind::kLogical:
        return value.logical() ? "T" : "F";
      case tables::Value::Kind::kText:
        return value.text();
    }
  } catch (const std::exception&) {
    // A damaged value is shown as its raw bytes, marked, rather than hiding the whole table.
  }
  // This is reached only after a caught exception or a kind not listed in the switch. The '!'
  // prefix tells the raw field bytes apart from decoded values.
  return "!" +
         platform::DecodeToUtf8(
             std::string_view(record + field.offset, static_cast<std::size_t>(field.width)), page);
}

std::string TypeText(const tables::FieldDef& field) {
  // The result is the type letter, the width, and the decimals only when there are any. For
  // example, type N, width 10, decimals 2 gives "N10.2", and type C, width 20 gives "C20".
  std::string text(1, field.type);
  text += std::to_string(field.width);
  if (field.decimals > 0) text += "." + std::to_string(field.decimals);
  return text;
}

// Characters on the screen, not bytes: UTF-8 continuation bytes take no room.
std::size_t DisplayWidth(const std::string& text) {
  // Only bytes of the form 10xxxxxx are skipped. For example, "é" is the two bytes C3 A9, and A9 &
  // 0xC0 == 0x80, so it counts as one column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string CsvQuoted(const std::string& text) {
  // Cells without a comma, quote or line break are written bare. Otherwise inner quotes are
  // doubled, so a"b becomes "a""b" with outer quotes added.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool IsNumeric(char type) { return type == 'N' || type == 'F'; }

}  // namespace

// Exit codes are 0 for help or success, 2 for a usage error and 1 when reading or parsing fails.
int main(int argc, char** argv) {
  bool csv = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--csv") {
      csv = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (path.empty()) {
      path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const tables::DbfImage image = tables::ParseDbf(platform::ReadWholeFile(path), path);
    const tables::DbfLayout& layout = image.layout;
    std::vector<std::vector<std::string>> rows;
    // Row 0 holds the names and row 1 the types. Each begins with the deletion column, so cell c
    // in a row belongs to field c - 1.
    rows.push_back({"DEL"});
    rows.push_back({""});
    for (const tables::FieldDef& field : layout.fields) {
      rows[0].push_back(field.name);
      rows[1].push_back(TypeText(field));
    }
    for (std::uint32_t r = 0; r < image.record_count; ++r) {
      // Records lie end to end, record_length bytes each, and the first byte of each is the
      // deletion flag.
      const char* record = image.records.data() + std::size_t{r} * layout.record_length;
      std::vector<std::string> row{record[0] == '*' ? "*" : ""};
      for (const tables::FieldDef& field : layout.fields) {
        row.push_back(CellText(field, record, layout.code_page));
      }
      rows.push_back(std::move(row));
    }
    if (csv) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r == 1) continue;  // the types line is for people, not for CSV readers
        std::string line;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          if (c > 0) line += ',';
          line += CsvQuoted(rows[r][c]);
        }
        std::printf("%s\n", line.c_str());
      }
      return 0;
    }
    // Every row has one cell per field plus the deletion column, so the header's size fits all
    // rows.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows) {
      for (std::size_t c = 0; c < row.size(); ++c)
        widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::printf("%s: %u records, %zu columns, code page byte 0x%02X\n", path.c_str(),
                image.record_count, layout.fields.size(), layout.code_page_byte);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string line;
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& cell = rows[r][c];
        // This cannot underflow, because widths[c] is the maximum over every row, this cell
        // included.
        const std::string pad(widths[c] - DisplayWidth(cell), ' ');
        // Numeric columns are right-aligned. The deletion column at c == 0 has no field and stays
        // left-aligned.
        const bool right = c > 0 && IsNumeric(layout.fields[c - 1].type);
        if (c > 0) line += ' ';
        line += right ? pad + cell : cell + pad;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::printf("%s\n", line.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dbfdump: %s\n", error.what());
    return 1;
  }
  return 0;
}
