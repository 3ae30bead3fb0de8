// The match rule: which work record takes an input row, and what taking the row in does to it.
// Two rows describe the same payment record when they have the same taxpayer, benefit code, hire
// date, dismissal date and income kind; income kinds 1 and 2 count as one, and a record without a
// dismissal date also takes a row that has one. The rule works on keys, a row's values as the
// work table stores them one after another, so that one lookup finds a row's records. Its text
// in the table filter language (merge/match_filter.h) must select the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "merge/report_fields.h"
#include "tables/bytes.h"
#include "tables/dbf_format.h"

namespace merge {

class MatchRule {
 public:
  // `work` is the work table's report columns. Raises tables::TableError when it lacks one of
  // the key columns.
  explicit MatchRule(ReportFields& work);

  // Where a part of the key lies in a key's bytes and in a work record's stored bytes.
  struct Part {
    std::size_t at = 0;      // in a key
    std::size_t offset = 0;  // in a work record's stored bytes
    std::size_t width = 0;
  };
  // The parts, in the order a key holds them: the income kind, the benefit code, the hire date,
  // the TIN, and last the dismissal date.
  const Part& income_kind() const { return income_kind_; }
  const Part& benefit_code() const { return benefit_code_; }
  const Part& hire_date() const { return hire_date_; }
  const Part& tin() const { return tin_; }
  const Part& dismissal_date() const { return dismissal_date_; }
  std::size_t key_length() const { return length_; }

  // What the rule keeps of a row or a record beyond its key, one bit: whether its income kind
  // is 2, which the key holds as 1. Zero or kKindTwo.
  using Mark = std::uint8_t;
  static constexpr Mark kKindTwo = 1;

  // Turning a row into its key (of key_length() bytes): each part's value as the work table
  // stores it, `stored`, put where the part goes. Inline: they run for every row.
  void PutPart(const Part& part, std::string_view stored, std::string* key) const {
    if (&part == &tin_) {
      PutTin(stored, key);
    } else if (&part == &income_kind_) {
      PutIncomeKind(stored, key);
    } else {
      PutBytes(part, stored, key);
    }
  }
  void PutBytes(const Part& part, std::string_view stored, std::string* key) const {
    tables::CopyBytes(key->data() + part.at, stored.data(), part.width);
  }
  // A text compares without its padding: the TIN goes in without trailing blanks and NULs,
  // padded with blanks.
  void PutTin(std::string_view stored, std::string* key) const {
    std::size_t end = stored.size();
    while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    char* out = key->data() + tin_.at;
    tables::CopyBytes(out, stored.data(), end);
    for (std::size_t i = end; i < tin_.width; ++i) out[i] = ' ';
  }
  // Kinds 1 and 2 count as one: kind 2 goes in as 1. Returns the row's mark.
  Mark PutIncomeKind(std::string_view stored, std::string* key) const {
    const bool two = kinds_one_and_two_ && tables::SameBytes(stored, kind_two_);
    PutBytes(income_kind_, two ? std::string_view(kind_one_) : stored, key);
    return two ? kKindTwo : 0;
  }

  // The key that a work record, whose stored bytes are `record`, is found under, into `*key`.
  // A dismissal date of blanks and control characters is none.
  void KeyOfRecord(std::string_view record, std::string* key) const;
  // The mark of a work record from its stored bytes.
  Mark MarkOfRecord(std::string_view record) const;

  // The other key under which records take a row whose key is `key`: the records without a
  // dismissal date, when the row has one. Then true, with that key in `*other`; false when the
  // row has no dismissal date, whose records are those of its own key alone.
  bool UndatedKey(std::string_view key, std::string* other) const;

  // What taking a row in does to a record found for it, beyond adding its amounts.
  struct Taking {
    // Kinds 1 and 2 merged are kMergedKind.
    bool kind_becomes_merged = false;
    // A record without a dismissal date takes the row's.
    bool takes_dismissal_date = false;
  };
  static constexpr std::int64_t kMergedKind = 1;
  // For a row with key `row_key` and mark `row_mark`, taken by a record found under
  // `record_key` with mark `record_mark`.
  Taking TakeIn(std::string_view row_key, Mark row_mark, std::string_view record_key,
                Mark record_mark) const {
    Taking taking;
    taking.kind_becomes_merged = row_mark != record_mark;
    taking.takes_dismissal_date = Undated(record_key) && !Undated(row_key);
    return taking;
  }

  // True when a new record, whose stored bytes are `record`, has income kind 22: it keeps no
  // benefit code (a later row of the same code then finds no match). Raises tables::ValueError
  // when its income kind cannot be read.
  bool ClearsBenefitCode(std::string_view record) const;

 private:
  // True when the dismissal date in `key` is blank.
  bool Undated(std::string_view key) const {
    return tables::AllBlanks(key.data() + dismissal_date_.at, dismissal_date_.width);
  }

  Part income_kind_;
  Part benefit_code_;
  Part hire_date_;
  Part tin_;
  Part dismissal_date_;
  std::size_t length_ = 0;
  // The income kind column, and kinds 1, 2 and 22 as it stores them ("" where it cannot).
  tables::FieldDef kind_column_;
  std::string kind_one_;
  std::string kind_two_;
  std::string kind_22_;
  bool kinds_one_and_two_ = false;  // the column holds both
  // True when the income kind column holds whole numbers (N with no decimals): each of them is
  // stored one way only.
  bool whole_kinds_ = false;
};

}  // namespace merge
