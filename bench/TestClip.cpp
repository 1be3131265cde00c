/*
 * Makes a test video with the ffmpeg tool in a temporary directory of its own, publishes the path
 * only when the tool reports success, and deletes the directory on destruction.
 */
#include "TestClip.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace kinetra::bench {

TestClip::TestClip() {
  if (const char* value = std::getenv("KINETRA_BENCH_SECONDS")) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // The whole text must be a number from 1 to 3600: "60" is taken, while "60s", "0" and an empty
    // value keep the default.
    if (end != value && *end == '\0' && n > 0 && n <= 3600) seconds_ = static_cast<int>(n);
  }
  std::string dir = (std::filesystem::temp_directory_path() / "kinetra-clip-XXXXXX").string();
  if (!mkdtemp(dir.data())) return;
  dir_ = dir;
  const std::string path = dir_ + "/clip.mp4";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " +
                              std::to_string(seconds_) +
                              " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) path_ = path;
}

TestClip::~TestClip() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kinetra::bench
