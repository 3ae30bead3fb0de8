#include "log/failure_reason.h"

#include <string_view>
#include <utility>
#include <vector>

#include "log/texts.h"
#include "platform/failure.h"

namespace runlog {
namespace {

using platform::FailureFacts;
using platform::FailureKind;

struct Layer {
  std::string message;
  FailureFacts facts;
};

// Appends `failure` and the failures nested in it, outermost first.
void Unwind(const std::exception_ptr& failure, std::vector<Layer>* layers) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    Layer layer{error.what(), {}};
    if (const auto* own = dynamic_cast<const platform::Failure*>(&error))
      layer.facts = own->facts();
    layers->push_back(std::move(layer));
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested != nullptr && nested->nested_ptr()) Unwind(nested->nested_ptr(), layers);
  } catch (...) {
    layers->push_back({"an unknown failure", {}});
  }
}

// `pattern` with each "{name}" replaced by its value from `values`, in one pass, so that a value
// holding braces (a file name) is never taken for a placeholder.
std::string Fill(std::string_view pattern,
                 const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string text;
  std::size_t at = 0;
  while (at < pattern.size()) {
    bool replaced = false;
    if (pattern[at] == '{') {
      for (const auto& [name, value] : values) {
        if (pattern.compare(at + 1, name.size(), name) == 0 &&
            pattern.compare(at + 1 + name.size(), 1, "}") == 0) {
          text += value;
          at += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) text += pattern[at++];
  }
  return text;
}

const char* TextFor(FailureKind kind) {
  namespace reasons = texts::reasons;
  switch (kind) {
    case FailureKind::kFileMissing:
      return reasons::kFileMissing;
    case FailureKind::kFileInUse:
      return reasons::kFileInUse;
    case FailureKind::kFileReadOnly:
      return reasons::kFileReadOnly;
    case FailureKind::kAccessDenied:
      return reasons::kAccessDenied;
    case FailureKind::kDiskFull:
      return reasons::kDiskFull;
    case FailureKind::kNotATable:
      return reasons::kNotATable;
    case FailureKind::kTruncated:
      return reasons::kTruncated;
    case FailureKind::kUnreadableValue:
      return reasons::kUnreadableValue;
    case FailureKind::kValueDoesNotFit:
      return reasons::kValueDoesNotFit;
    case FailureKind::kMissingColumn:
      return reasons::kMissingColumn;
    case FailureKind::kNotOpen:
      return reasons::kNotOpen;
    case FailureKind::kBadPeriod:
      return reasons::kBadPeriod;
    case FailureKind::kChangedByOther:
      return reasons::kChangedByOther;
    case FailureKind::kBackupNotMade:
      return reasons::kBackupNotMade;
    case FailureKind::kUnknown:
      break;
  }
  return nullptr;
}

// The Russian line for `facts`, or nothing for a failure of no known kind.
std::string UserReason(const FailureFacts& facts) {
  const char* text = TextFor(facts.kind);
  if (text == nullptr) return std::string();
  std::string place = texts::reasons::kPlaceFile;
  if (!facts.column.empty()) place += texts::reasons::kPlaceColumn;
  if (facts.record != 0) place += texts::reasons::kPlaceRecord;
  const std::string pattern = Fill(text, {{"place", place}});
  return Fill(
      pattern,
      {{"file", facts.file}, {"column", facts.column}, {"record", std::to_string(facts.record)}});
}

}  // namespace

std::string FailureReason(const std::exception_ptr& failure) {
  std::vector<Layer> layers;
  if (failure) Unwind(failure, &layers);
  if (layers.empty()) return "an unknown failure";
  std::string lines = UserReason(layers.back().facts);
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (!lines.empty()) lines += '\n';
    lines += layer->message;
  }
  return lines;
}

std::string CurrentFailureReason() { return FailureReason(std::current_exception()); }

}  // namespace runlog
