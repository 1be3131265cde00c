// Gives the test process a private, empty registry: KINETRA_REGISTRY points at a fresh
// temporary directory before the first registry call, and the directory is removed at exit.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kinetra-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Directory() = pattern;
    ::setenv("KINETRA_REGISTRY", pattern.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Directory(), ec);
  }

  static std::string& Directory() {
    static std::string dir;
    return dir;
  }
  static std::string File() { return Directory() + "/registry.txt"; }
};
