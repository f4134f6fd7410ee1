#include "cli/cli_app.h"
#include "core/standard_descriptors.h"

int main(int argc, char** argv) {
  // Before anything is opened: a capture handle or file must never become
  // standard output.
  lumacap::ClosedStandardDescriptors closed;
  if (!lumacap::OpenStandardDescriptors(&closed)) return 1;
  return lumacap::RunCli(argc, argv, closed.output);
}
