// The Zuvrex5 executable: prepares the process's standard streams, hands the process arguments to
// the entry and returns its exit status.
#include "app/entry.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  // First of all, before any file is opened: a closed standard stream must not be taken by a
  // file of ours, and a standard error nobody reads must not end the run.
  platform::PrepareStandardStreams();
  return app::RunEntry(argc, argv);
}
