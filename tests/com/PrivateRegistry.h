// Gives the test process a registry of its own: KINETRA_REGISTRY points at a fresh
// temporary directory before any test runs, and the directory is removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class PrivateRegistry {
 public:
  PrivateRegistry() {
    char dir[] = "/tmp/kinetra-com-test-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    setenv("KINETRA_REGISTRY", dir, 1);
  }
  ~PrivateRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  std::string dir_;
};

inline PrivateRegistry g_privateRegistry;
