#include "log/failure_reason.h"

#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "log/texts.h"
#include "platform/failure.h"
#include "platform/os.h"

namespace runlog {
namespace {

using platform::FailureFacts;
using platform::FailureKind;

struct Layer {
  std::string message;
  FailureFacts facts;
  bool has_cause = false;  // another failure is nested in this one

  // A table used after its opening failed: that failure is the cause, this one only follows.
  bool IsConsequence() const { return facts.kind == FailureKind::kNotOpen && has_cause; }
};

// What the run is doing (EnterStep), for a failure that cannot tell where it happened.
struct Step {
  const char* text = texts::steps::kStarting;
  std::string file;
};
Step& CurrentStep() {
  static Step step;
  return step;
}

// Appends `failure` and the failures nested in it, outermost first.
void Unwind(const std::exception_ptr& failure, std::vector<Layer>* layers) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    Layer layer{error.what(), {}};
    if (const auto* own = dynamic_cast<const platform::Failure*>(&error)) {
      layer.facts = own->facts();
    } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
      layer.facts.kind = FailureKind::kOutOfMemory;
    }
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    layer.has_cause = nested != nullptr && nested->nested_ptr();
    layers->push_back(std::move(layer));
    if (layers->back().has_cause) Unwind(nested->nested_ptr(), layers);
  } catch (...) {
    layers->push_back({"an unknown failure", {}});
  }
}

// The kind made precise by looking at the named path, where the system's own answer was vague:
// opening a folder fails as "access denied" on Windows and with no kind the user knows of on
// POSIX, and a name that is too long may pass for a missing file.
FailureKind Refined(const FailureFacts& facts) {
  const FailureKind kind = facts.kind;
  if (facts.file.empty() || (kind != FailureKind::kUnknown && kind != FailureKind::kFileMissing &&
                             kind != FailureKind::kAccessDenied)) {
    return kind;
  }
  switch (platform::TroubleWith(facts.file)) {
    case platform::PathTrouble::kNameTooLong:
      return FailureKind::kNameTooLong;
    case platform::PathTrouble::kFolder:
      return FailureKind::kIsFolder;
    case platform::PathTrouble::kNone:
      break;
  }
  return kind;
}

const char* TextFor(FailureKind kind) {
  namespace reasons = texts::reasons;
  switch (kind) {
    case FailureKind::kFileMissing:
      return reasons::kFileMissing;
    case FailureKind::kFileInUse:
      return reasons::kFileInUse;
    case FailureKind::kFileReadOnly:
      // What makes a file read-only, and so what the user must change, differs by system.
      return platform::ReadOnlyByAttribute() ? reasons::kFileReadOnly
                                             : reasons::kFileReadOnlyPermissions;
    case FailureKind::kReadOnlyMedium:
      return reasons::kReadOnlyMedium;
    case FailureKind::kAccessDenied:
      return reasons::kAccessDenied;
    case FailureKind::kFolderNotWritable:
      return reasons::kFolderNotWritable;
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
    case FailureKind::kExtraRecords:
      return reasons::kExtraRecords;
    case FailureKind::kEndMarkInside:
      return reasons::kEndMarkInside;
    case FailureKind::kIsFolder:
      return reasons::kIsFolder;
    case FailureKind::kNameTooLong:
      return reasons::kNameTooLong;
    case FailureKind::kChangedByOther:
      return reasons::kChangedByOther;
    case FailureKind::kBackupNotMade:
      return reasons::kBackupNotMade;
    case FailureKind::kOutOfMemory:
      return reasons::kOutOfMemory;
    case FailureKind::kUnknown:
      break;
  }
  return nullptr;
}

// The Russian line for `facts`, or nothing for a failure of no known kind.
std::string UserReason(const FailureFacts& facts) {
  const char* text = TextFor(Refined(facts));
  if (text == nullptr) return std::string();
  std::string place = texts::reasons::kPlaceFile;
  if (!facts.column.empty()) place += texts::reasons::kPlaceColumn;
  if (facts.record != 0) place += texts::reasons::kPlaceRecord;
  if (!facts.tin.empty()) place += texts::reasons::kPlaceTin;
  const Step& step = CurrentStep();
  const std::string pattern =
      FillText(text, {{"place", place}, {"step", FillText(step.text, {{"file", step.file}})}});
  return FillText(pattern, {{"file", facts.file},
                            {"column", facts.column},
                            {"record", std::to_string(facts.record)},
                            {"said", std::to_string(facts.said_count)},
                            {"found", std::to_string(facts.found_count)},
                            {"tin", facts.tin},
                            {"limit", std::to_string(platform::kLongestName)}});
}

}  // namespace

std::string FailureReason(const std::exception_ptr& failure, const std::string& fallback) {
  std::vector<Layer> layers;
  if (failure) Unwind(failure, &layers);
  if (layers.empty()) return "an unknown failure";
  std::string lines = UserReason(layers.back().facts);
  if (lines.empty()) lines = fallback;
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (layer->IsConsequence()) continue;
    if (!lines.empty()) lines += '\n';
    lines += layer->message;
  }
  return lines;
}

void EnterStep(const char* step, const std::string& file) {
  Step& current = CurrentStep();
  current.text = step;
  current.file = file;
}

bool FollowsReportedFailure(const std::exception_ptr& failure) {
  std::vector<Layer> layers;
  if (failure) Unwind(failure, &layers);
  return !layers.empty() && layers.front().IsConsequence();
}

std::string CurrentFailureReason(const std::string& fallback) {
  return FailureReason(std::current_exception(), fallback);
}

std::string DeliveredLine(const std::string& first_input, std::int64_t added, std::int64_t merged,
                          const std::optional<std::string>& backup) {
  std::string line = FillText(texts::kDeliveredLine, {{"file", first_input},
                                                      {"added", std::to_string(added)},
                                                      {"merged", std::to_string(merged)}});
  if (backup) line += FillText(texts::kDeliveredBackup, {{"backup", *backup}});
  return line;
}

}  // namespace runlog
