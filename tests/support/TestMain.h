// The main of the test programs that run on the Qt main thread of an offscreen
// QApplication. Each program's main fills the options and returns RunTestMain's status.
#pragma once

#include <filesystem>

namespace kinetra::test {

struct TestMainOptions {
  // Names the scratch folder /tmp/kinetra-<name>-XXXXXX, removed when the tests end; its
  // "registry" subfolder is the private registry. Null: no folder, the registry is left to
  // the environment.
  const char* name = nullptr;
  // The system filter module the graphs register (KINETRA_FILTERS). Set, COM is initialised
  // on the main thread and audio goes to the null output.
  const char* filters = nullptr;
  // Called with the scratch folder before the tests run, to place fixtures and output.
  void (*prepare)(const std::filesystem::path& dir) = nullptr;
};

// Sets up the environment and the application, runs the tests and cleans up. Returns the
// tests' status, or 2 when the scratch folder cannot be made.
int RunTestMain(int argc, char** argv, const TestMainOptions& options);

}  // namespace kinetra::test
