// A private registry for a whole test run: a fresh directory in KINETRA_REGISTRY before
// the first registry call, removed at the end. A child process that a test starts with
// KINETRA_TEST_INHERIT_REGISTRY set shares its parent's registry instead.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kinetra::test {

inline constexpr const char* kInheritRegistryEnv = "KINETRA_TEST_INHERIT_REGISTRY";

class PrivateRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kInheritRegistryEnv)) return;
    std::string dir = (std::filesystem::temp_directory_path() / "kinetra-dshow-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    setenv("KINETRA_REGISTRY", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

 private:
  std::string dir_;
};

}  // namespace kinetra::test
