// Fixture files made by an outside tool (ffmpeg), made once per test run.
//
// Every test case runs in a process of its own, so a fixture a test program makes per process
// is made again for each case. When KINETRA_FIXTURE_CACHE names a directory (`./kinetra test`
// and CI set one per run), a command runs once into that directory, keyed by its text, and
// later processes copy the file it made; without the variable the command writes the file
// itself. Only commands whose text fixes their output (generated sources, not per-process
// input paths) gain from it; any other command simply misses.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kinetra::test {

// Runs `command`, in which "{out}" stands for the output path (the caller quotes it), so
// that `path` holds the file it writes. Returns whether the command succeeded and `path`
// exists. Safe for several processes at once: each makes its own part file, renamed into
// place; a second maker of the same file renames over an identical one.
inline bool MakeFixtureFile(const std::string& command, const std::string& path) {
  const auto withOutput = [&](const std::string& out) {
    std::string line = command;
    for (size_t at = line.find("{out}"); at != std::string::npos; at = line.find("{out}", at + out.size()))
      line.replace(at, 5, out);
    return line;
  };
  std::error_code error;
  const char* cache = std::getenv("KINETRA_FIXTURE_CACHE");
  if (!cache || !*cache)
    return std::system(withOutput(path).c_str()) == 0 && std::filesystem::exists(path, error);

  // FNV-1a of the command; the output's extension is kept, since ffmpeg picks the container by it.
  const std::string extension = std::filesystem::path(path).extension().string();
  uint64_t hash = 14695981039346656037ull;
  for (const char c : command + '\n' + extension) hash = (hash ^ uint8_t(c)) * 1099511628211ull;
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
  const std::filesystem::path dir(cache);
  const std::filesystem::path cached = dir / (key + extension);
  if (!std::filesystem::exists(cached, error)) {
    std::filesystem::create_directories(dir, error);
    const std::filesystem::path part = dir / (std::string(key) + "-" + std::to_string(getpid()) + extension);
    if (std::system(withOutput(part.string()).c_str()) != 0) {
      std::filesystem::remove(part, error);
      return false;
    }
    std::filesystem::rename(part, cached, error);
    if (error) return false;
  }
  // A copy, not a link: tests may damage or rewrite their fixture.
  return std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace kinetra::test
