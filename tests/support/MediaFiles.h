// Media files for tests that read real media, made once per test run by the ffmpeg tool
// in a fresh temporary directory that also holds the run's private registry
// (KINETRA_REGISTRY is set before the first registry call). Each test file that needs it
// calls MediaFiles::Register() from a static initializer (the environment is added once per
// program, however many files ask); tests ask MediaFiles::Get() for the paths and skip when
// ffmpeg is missing.
#pragma once

#include <gtest/gtest.h>

#include "FixtureCache.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kinetra::test {

class MediaFiles : public ::testing::Environment {
 public:
  static const MediaFiles& Get() { return *instance_; }

  static bool Register() {
    static const bool registered = (::testing::AddGlobalTestEnvironment(new MediaFiles), true);
    return registered;
  }

  void SetUp() override {
    instance_ = this;
    std::string dir = (std::filesystem::temp_directory_path() / "kinetra-media-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    const std::string registry = dir_ + "/registry";
    std::filesystem::create_directory(registry);
    setenv("KINETRA_REGISTRY", registry.c_str(), 1);

    mp4 = dir_ + "/clip.mp4";
    wav = dir_ + "/tone.wav";
    noise = dir_ + "/noise.mp4";
    empty = dir_ + "/empty.avi";
    missing = dir_ + "/missing.mp4";
    // 2 s of 320x240 test picture at 25 frames/s with a 440 Hz tone; 1 s of mono PCM.
    ffmpeg = MakeFixtureFile("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '{out}'",
                             mp4) &&
             MakeFixtureFile("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "
                             "-ac 1 -c:a pcm_s16le '{out}'",
                             wav);
    std::mt19937 random(7);
    std::ofstream bytes(noise, std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) bytes.put(char(random()));
    std::ofstream{empty};
  }

  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    instance_ = nullptr;
  }

  const std::string& Dir() const { return dir_; }

  bool ffmpeg = false;
  std::string mp4, wav, noise, empty, missing;

 private:
  static inline MediaFiles* instance_ = nullptr;
  std::string dir_;
};

}  // namespace kinetra::test

// Skips the test when the media files could not be made.
#define KINETRA_NEED_MEDIA()                                                        \
  do {                                                                              \
    if (!::kinetra::test::MediaFiles::Get().ffmpeg) GTEST_SKIP() << "no ffmpeg"; \
  } while (0)
