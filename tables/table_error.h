// The one exception type of the table component. Its message names the table (file) and, where
// it applies, the column and record: "people.dbf: column 'SALARY' of record 12: '12abc' is not a
// number". Its facts say the same for the line the user reads (see platform/failure.h).
#pragma once

#include "platform/failure.h"

namespace tables {

class TableError : public platform::Failure {
 public:
  using platform::Failure::Failure;
};

}  // namespace tables
