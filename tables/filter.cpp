#include "tables/filter.h"

#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "tables/bytes.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"

namespace tables {

namespace {

// Deeper nesting than this is no real filter; the limit keeps the recursive parser off the end
// of the stack.
constexpr int kMaxDepth = 200;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Character classes of the filter text, looked up in one step: the parser asks for every
// character of every filter, and a program may set many filters one after another.
enum CharClass : unsigned char {
  kNameChar = 1,  // letters, digits and '_': column names and keywords
  kWordEnd = 2,   // ends a bare constant: blanks, parentheses, quote, '='
};

constexpr std::array<unsigned char, 256> MakeCharClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c <= 32; ++c) classes[static_cast<std::size_t>(c)] = kWordEnd;
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kNameChar;
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kNameChar;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kNameChar;
  classes['_'] = kNameChar;
  classes['('] = kWordEnd;
  classes[')'] = kWordEnd;
  classes['\''] = kWordEnd;
  classes['='] = kWordEnd;
  return classes;
}

constexpr std::array<unsigned char, 256> kCharClasses = MakeCharClasses();

bool HasClass(char c, CharClass char_class) {
  return (kCharClasses[static_cast<unsigned char>(c)] & char_class) != 0;
}

bool IsNameChar(char c) { return HasClass(c, kNameChar); }

}  // namespace

struct Filter::Node {
  enum class Op : std::uint8_t {
    kOr,
    kAnd,
    kTextEquals,      // trimmed field == text
    kTextPrefix,      // trimmed field starts with text
    kTextBlank,       // trimmed field empty
    kNumberEquals,    // field not blank and == number
    kNumberBlank,     // field blank as a number
    kDateEquals,      // field date == date_bytes
    kDateBlank,       // field blank as a date
    kLogicalEquals,   // field logical == logical
    kLogicalUnknown,  // field neither true nor false
  };

  Op op = Op::kTextBlank;
  bool logical = false;
  int field_index = -1;
  std::uint32_t size = 1;           // nodes in this subtree, this one included
  std::uint32_t count = 0;          // operands of AND/OR
  const FieldDef* field = nullptr;  // of a comparison: the column
  std::uint32_t text_offset = 0;    // into texts_
  std::uint32_t text_length = 0;
  double number = 0;
  char date_bytes[8] = {};  // the date as the column stores it
  Date date;
};

Filter::Filter() = default;
Filter::~Filter() = default;
Filter::Filter(const Filter& other) = default;
Filter::Filter(Filter&& other) noexcept = default;
Filter& Filter::operator=(const Filter& other) = default;
Filter& Filter::operator=(Filter&& other) noexcept = default;

// Recursive descent over the text, writing nodes straight into the filter. A binary operator
// is only known after its first operand has been parsed, so the AND/OR node is inserted in
// front of that operand then; sizes are relative, so the shift keeps the subtree intact.
class Filter::Parser {
 public:
  Parser(std::string_view text, const std::vector<FieldDef>& fields, platform::CodePage page,
         const std::string& table_label, Filter* filter)
      : text_(text), fields_(fields), page_(page), table_label_(table_label), filter_(filter) {}

  void Run() {
    SkipBlanks();
    if (pos_ == text_.size()) return;  // no filter text: every record matches
    filter_->nodes_.reserve(16);
    ParseOr(0);
    SkipBlanks();
    if (pos_ != text_.size()) {
      Fail(text_[pos_] == ')' ? "')' without '('" : "AND, OR or end of text expected", pos_);
    }
  }

  // `column IS NULL`.
  void AddIsNull(int field_index) {
    Op op = Op::kTextBlank;
    switch (FieldKindOf(fields_[static_cast<std::size_t>(field_index)])) {
      case FieldKind::kNumber:
        op = Op::kNumberBlank;
        break;
      case FieldKind::kDate:
        op = Op::kDateBlank;
        break;
      case FieldKind::kLogical:
        op = Op::kLogicalUnknown;
        break;
      case FieldKind::kText:
        break;
    }
    AddComparison(field_index, op);
  }

  // Puts an AND or OR node in front of the operand that starts at node `at`.
  void InsertOperator(std::size_t at, bool is_or) {
    Node node;
    node.op = is_or ? Op::kOr : Op::kAnd;
    filter_->nodes_.insert(filter_->nodes_.begin() + static_cast<std::ptrdiff_t>(at), node);
  }

  // Completes the AND or OR node at `at`, whose operands are the nodes after it.
  void CloseOperator(std::size_t at, std::uint32_t count) {
    Node& node = filter_->nodes_[at];
    node.count = count;
    node.size = static_cast<std::uint32_t>(filter_->nodes_.size() - at);
  }

  [[noreturn]] void Fail(const std::string& reason, std::size_t at) const {
    throw TableError(Prefix() + reason + " at position " + std::to_string(at + 1));
  }

 private:
  using Op = Node::Op;

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  std::size_t NameLength(std::size_t at) const {
    std::size_t end = at;
    while (end < text_.size() && IsNameChar(text_[end])) ++end;
    return end - at;
  }

  // Consumes `keyword` (upper case letters) when it is the next word, in any letter case.
  // Compared in place: a word is the keyword when its first letters match and no name
  // character follows them, which needs no pass over the whole word.
  bool AcceptKeyword(std::string_view keyword) {
    SkipBlanks();
    const std::size_t length = keyword.size();
    if (text_.size() - pos_ < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (UpperAscii(text_[pos_ + i]) != keyword[i]) return false;
    }
    if (pos_ + length < text_.size() && IsNameChar(text_[pos_ + length])) return false;
    pos_ += length;
    return true;
  }

  static bool IsKeyword(std::string_view word) {
    return EqualsIgnoringCase(word, "AND") || EqualsIgnoringCase(word, "OR") ||
           EqualsIgnoringCase(word, "IS") || EqualsIgnoringCase(word, "NULL");
  }

  std::string Prefix() const {
    return table_label_ + ": cannot parse filter \"" + std::string(text_) + "\": ";
  }

  [[noreturn]] void FailOnColumn(const FieldDef& field, const std::string& reason) const {
    throw TableError(table_label_ + ": filter \"" + std::string(text_) + "\": column '" +
                     field.name + "': " + reason);
  }

  void ParseOr(int depth) {
    std::size_t first = filter_->nodes_.size();
    ParseAnd(depth);
    std::uint32_t count = 1;
    while (AcceptKeyword("OR")) {
      if (count == 1) InsertOperator(first, true);
      ParseAnd(depth);
      ++count;
    }
    if (count > 1) CloseOperator(first, count);
  }

  void ParseAnd(int depth) {
    std::size_t first = filter_->nodes_.size();
    ParsePrimary(depth);
    std::uint32_t count = 1;
    while (AcceptKeyword("AND")) {
      if (count == 1) InsertOperator(first, false);
      ParsePrimary(depth);
      ++count;
    }
    if (count > 1) CloseOperator(first, count);
  }

  void ParsePrimary(int depth) {
    SkipBlanks();
    if (pos_ == text_.size()) Fail("condition expected", pos_);
    if (text_[pos_] == '(') {
      if (depth >= kMaxDepth) Fail("parentheses nested too deeply", pos_);
      std::size_t open = pos_;
      ++pos_;
      ParseOr(depth + 1);
      SkipBlanks();
      if (pos_ == text_.size())
        Fail("')' expected for the '(' at position " + std::to_string(open + 1), pos_);
      if (text_[pos_] != ')') Fail("')' expected", pos_);
      ++pos_;
      return;
    }
    std::size_t name_at = pos_;
    std::size_t length = NameLength(pos_);
    std::string_view name = text_.substr(pos_, length);
    if (length == 0 || EqualsIgnoringCase(name, "AND") || EqualsIgnoringCase(name, "OR")) {
      Fail("condition expected", pos_);
    }
    int field_index = FindField(name);
    if (field_index < 0) {
      throw TableError(Prefix() + "unknown column '" + std::string(name) + "' at position " +
                       std::to_string(name_at + 1));
    }
    pos_ += length;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '=') {
      ++pos_;
      ParseConstant(field_index);
      return;
    }
    if (AcceptKeyword("IS")) {
      if (!AcceptKeyword("NULL")) Fail("NULL expected", pos_);
      AddIsNull(field_index);
      return;
    }
    Fail("'=' or IS expected", pos_);
  }

  // `name` is not empty. The length rules out most columns; a name is mostly written as the
  // table stores it, so plain equality of the bytes comes before the comparison ignoring case.
  int FindField(std::string_view name) const {
    const std::size_t length = name.size();
    const char first = UpperAscii(name[0]);
    const FieldDef* const begin = fields_.data();
    const FieldDef* const end = begin + fields_.size();
    for (const FieldDef* field = begin; field != end; ++field) {
      const std::string& candidate = field->name;
      if (candidate.size() != length) continue;
      if (SameBytes(candidate, name) ||
          (UpperAscii(candidate[0]) == first && EqualsIgnoringCase(candidate, name))) {
        return static_cast<int>(field - begin);
      }
    }
    return -1;
  }

  // Appends a comparison node on the column and returns it, for the caller to complete.
  Node& AddComparison(int field_index, Op op) {
    const FieldDef& field = fields_[static_cast<std::size_t>(field_index)];
    Node& node = filter_->nodes_.emplace_back();
    node.op = op;
    node.field_index = field_index;
    node.field = &field;
    return node;
  }

  // Reads the constant after '=' into the end of texts_ (quotes undone) and converts it to the
  // column's type. The scratch text is dropped again unless a text comparison keeps it.
  void ParseConstant(int field_index) {
    SkipBlanks();
    if (pos_ == text_.size()) Fail("constant expected", pos_);
    std::string& texts = filter_->texts_;
    std::size_t start = texts.size();
    std::size_t constant_at = pos_;
    bool is_number = false;
    if (text_[pos_] == '\'') {
      ++pos_;
      for (;;) {
        std::size_t quote = text_.find('\'', pos_);
        if (quote == std::string_view::npos) Fail("unterminated quote", constant_at);
        texts.append(text_.data() + pos_, quote - pos_);
        pos_ = quote + 1;
        if (pos_ < text_.size() && text_[pos_] == '\'') {
          texts.push_back('\'');
          ++pos_;
          continue;
        }
        break;
      }
    } else {
      std::size_t end = pos_;
      while (end < text_.size() && !HasClass(text_[end], kWordEnd)) ++end;
      std::string_view word = text_.substr(pos_, end - pos_);
      if (word.empty() || IsKeyword(word)) Fail("constant expected", pos_);
      is_number = IsNumberToken(word);
      texts.append(word.data(), word.size());
      pos_ = end;
    }
    ConvertConstant(field_index, start, is_number);
  }

  // Turns the constant at texts_[start..] into a comparison node of the column's type.
  void ConvertConstant(int field_index, std::size_t start, bool is_number) {
    const FieldDef& field = fields_[static_cast<std::size_t>(field_index)];
    switch (FieldKindOf(field)) {
      case FieldKind::kNumber:
        AddNumber(field_index, start);
        break;
      case FieldKind::kDate:
        AddDate(field_index, start, is_number);
        break;
      case FieldKind::kLogical:
        AddLogical(field_index, start);
        break;
      case FieldKind::kText:
        AddText(field_index, start);
        break;
    }
  }

  static bool IsNumberToken(std::string_view word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    std::size_t digits_at = i;
    while (i < word.size() && IsDigit(word[i])) ++i;
    if (i == digits_at) return false;
    if (i < word.size() && word[i] == '.') {
      ++i;
      std::size_t decimals_at = i;
      while (i < word.size() && IsDigit(word[i])) ++i;
      if (i == decimals_at) return false;
    }
    return i == word.size();
  }

  // The scratch constant at texts_[start..]; valid until texts_ changes.
  std::string_view Scratch(std::size_t start) const {
    return std::string_view(filter_->texts_).substr(start);
  }

  void AddNumber(int field_index, std::size_t start) {
    std::string_view constant(filter_->texts_.data() + start, filter_->texts_.size() - start);
    std::optional<double> number;
    try {
      number = ParseNumberField(constant);
    } catch (const ValueError& e) {
      FailOnColumn(fields_[static_cast<std::size_t>(field_index)], e.what());
    }
    filter_->texts_.resize(start);
    Node& node = AddComparison(field_index, number ? Op::kNumberEquals : Op::kNumberBlank);
    if (number) node.number = *number;
  }

  void AddDate(int field_index, std::size_t start, bool is_number) {
    const FieldDef& field = fields_[static_cast<std::size_t>(field_index)];
    const std::string_view constant = Scratch(start);
    if (is_number) {
      FailOnColumn(field, "the number " + std::string(constant) +
                              " is no date; write a date as 'dd.mm.yyyy'");
    }
    if (TrimTrailing(constant).empty()) {
      filter_->texts_.resize(start);
      AddComparison(field_index, Op::kDateBlank);
      return;
    }
    std::optional<Date> date = ParseDateText(constant);
    if (!date) FailOnColumn(field, "'" + std::string(constant) + "' is not a date");
    filter_->texts_.resize(start);
    Node& node = AddComparison(field_index, Op::kDateEquals);
    node.date = *date;
    // Every date column is 8 bytes wide.
    CodecOf(field).Write(field, Value::FromDate(*date), node.date_bytes, page_);
  }

  void AddLogical(int field_index, std::size_t start) {
    const std::string_view constant = Scratch(start);
    std::optional<bool> value;
    if (constant.size() == 1) value = ParseLogicalField(constant[0]);
    if (!value) {
      FailOnColumn(fields_[static_cast<std::size_t>(field_index)],
                   "'" + std::string(constant) + "' is not a logical value (T, F, Y or N)");
    }
    filter_->texts_.resize(start);
    Node& node = AddComparison(field_index, Op::kLogicalEquals);
    node.logical = *value;
  }

  void AddText(int field_index, std::size_t start) {
    std::string& texts = filter_->texts_;
    bool ascii = true;
    for (std::size_t i = start; i < texts.size(); ++i) {
      if (static_cast<unsigned char>(texts[i]) >= 0x80) ascii = false;
    }
    // Both code pages hold ASCII unchanged, so only other text needs the encoder.
    if (!ascii) {
      std::string utf8(Scratch(start));
      texts.resize(start);
      std::string encoded;
      try {
        encoded = platform::EncodeFromUtf8(utf8, page_);
      } catch (const platform::EncodingError& error) {
        FailOnColumn(fields_[static_cast<std::size_t>(field_index)],
                     "the constant '" + utf8 +
                         "' cannot be stored in the table's code page: " + error.what());
      }
      texts += encoded;
    }
    texts.resize(start + TrimTrailing(std::string_view(texts).substr(start)).size());
    std::size_t length = texts.size() - start;
    Op op = Op::kTextEquals;
    // 'AB*' selects every value starting with "AB"; 'AB**' is the value "AB*" itself; a lone
    // '*' is just the character.
    if (length >= 2 && texts.back() == '*') {
      texts.pop_back();
      --length;
      if (texts.back() != '*') op = Op::kTextPrefix;
    }
    Node& node = AddComparison(field_index, op);
    node.text_offset = static_cast<std::uint32_t>(start);
    node.text_length = static_cast<std::uint32_t>(length);
  }

  std::string_view text_;
  const std::vector<FieldDef>& fields_;
  platform::CodePage page_;
  const std::string& table_label_;
  Filter* filter_;
  std::size_t pos_ = 0;
};

Filter Filter::Parse(std::string_view text, const std::vector<FieldDef>& fields,
                     platform::CodePage page, const std::string& table_label) {
  Filter filter;
  filter.ParseInto(text, fields, page, table_label);
  return filter;
}

void Filter::ParseInto(std::string_view text, const std::vector<FieldDef>& fields,
                       platform::CodePage page, const std::string& table_label) {
  nodes_.clear();
  texts_.clear();
  Parser(text, fields, page, table_label, this).Run();
}

bool Filter::Matches(const char* record) const { return nodes_.empty() || Evaluate(0, record); }

bool Filter::Evaluate(std::size_t index, const char* record) const {
  const Node& node = nodes_[index];
  if (node.op != Node::Op::kOr && node.op != Node::Op::kAnd) return Compare(node, record);
  // OR stops at the first operand that holds, AND at the first that does not. Comparisons are
  // made right here; only nested AND/OR nodes take a recursive call.
  const bool stop_when = node.op == Node::Op::kOr;
  std::size_t child = index + 1;
  for (std::uint32_t i = 0; i < node.count; ++i) {
    const Node& operand = nodes_[child];
    const bool holds = operand.op == Node::Op::kOr || operand.op == Node::Op::kAnd
                           ? Evaluate(child, record)
                           : Compare(operand, record);
    if (holds == stop_when) return stop_when;
    child += operand.size;
  }
  return !stop_when;
}

bool Filter::Compare(const Node& node, const char* record) const {
  const FieldDef& field = *node.field;
  switch (node.op) {
    case Node::Op::kOr:
    case Node::Op::kAnd:
      break;  // not comparisons: Evaluate handles them
    case Node::Op::kTextEquals:
      return StoredTextEquals(field, record,
                              std::string_view(texts_.data() + node.text_offset, node.text_length));
    case Node::Op::kTextPrefix: {
      const std::string_view text = StoredText(field, record);
      return node.text_length <= text.size() &&
             std::memcmp(text.data(), texts_.data() + node.text_offset, node.text_length) == 0;
    }
    case Node::Op::kTextBlank:
      return StoredText(field, record).empty();
    case Node::Op::kNumberEquals: {
      const std::optional<double> value = ReadNumber(field, record);
      return value && *value == node.number;
    }
    case Node::Op::kNumberBlank:
      return !ReadNumber(field, record);
    case Node::Op::kDateEquals: {
      // A column holding the date as the constant's stored form needs no reading.
      if (std::memcmp(record + field.offset, node.date_bytes, 8) == 0) {
        return true;
      }
      const std::optional<Date> value = ReadDate(field, record);
      return value && *value == node.date;
    }
    case Node::Op::kDateBlank:
      return !ReadDate(field, record);
    case Node::Op::kLogicalEquals: {
      const std::optional<bool> value = ParseLogicalField(record[field.offset]);
      return value && *value == node.logical;
    }
    case Node::Op::kLogicalUnknown:
      return !ParseLogicalField(record[field.offset]);
  }
  return false;
}

}  // namespace tables
