// Gives the test process a registry of its own: KINETRA_REGISTRY points at a fresh
// temporary directory before any test runs, and the directory is removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class BaseClassPrivateRegistry {
 public:
  BaseClassPrivateRegistry() {
    char dir[] = "/tmp/kinetra-baseclass-test-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    setenv("KINETRA_REGISTRY", dir, 1);
  }
  ~BaseClassPrivateRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  BaseClassPrivateRegistry(const BaseClassPrivateRegistry&) = delete;
  BaseClassPrivateRegistry& operator=(const BaseClassPrivateRegistry&) = delete;

 private:
  std::string dir_;
};

inline BaseClassPrivateRegistry g_baseClassPrivateRegistry;
