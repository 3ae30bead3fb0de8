// The filter language of tables: parsed once into a small expression tree, then evaluated
// against raw records. Grammar (keywords in any letter case):
//   expr    := conj { OR conj }
//   conj    := primary { AND primary }
//   primary := '(' expr ')' | column '=' constant | column IS NULL
//   constant:= 'text' (a quote inside written twice) | number (optional sign, digits, '.')
//              | a bare word: any run of characters other than blanks, parentheses, quote
//                and '=' (taken as text)
// Against a text column, a constant of two or more characters ending in '*' matches as a prefix;
// one ending in "**" matches literally, the final "**" standing for one '*'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "tables/dbf_format.h"

namespace tables {

class Filter {
 public:
  // An empty filter: matches every record.
  Filter();
  ~Filter();
  Filter(const Filter& other);
  Filter(Filter&& other) noexcept;
  Filter& operator=(const Filter& other);
  Filter& operator=(Filter&& other) noexcept;

  // Parses `text` against the table's columns, which must stay where they are (neither
  // destroyed nor changed) while the filter is used. Raises TableError when the text does not
  // parse, names an unknown column, or holds a constant that does not convert to its column's
  // type. `table_label` names the table in error messages.
  static Filter Parse(std::string_view text, const std::vector<FieldDef>& fields,
                      platform::CodePage page, const std::string& table_label);

  // True when the record (full raw record, deletion flag first) satisfies the filter.
  // Raises ValueError when a field it must read holds malformed bytes.
  bool Matches(const char* record) const;

 private:
  struct Node;
  class Parser;
  // Parses as Parse does, into this filter. When it raises, the filter holds a partial parse
  // and must not be used.
  void ParseInto(std::string_view text, const std::vector<FieldDef>& fields,
                 platform::CodePage page, const std::string& table_label);

  // Evaluates the subtree whose first node is nodes_[index].
  bool Evaluate(std::size_t index, const char* record) const;
  // Evaluates a comparison node (any node but AND/OR) on the record.
  bool Compare(const Node& node, const char* record) const;

  // Nodes in prefix order: an AND/OR node is followed by its operands, each operand subtree
  // taking Node::size consecutive entries.
  std::vector<Node> nodes_;  // nodes_[0] is the root when not empty
  std::string texts_;        // the text constants, referred to by offset and length
};

}  // namespace tables
