/*
 * Makes each media file the first time a test asks for it and remembers the outcome by Fixture.
 * FixturePath looks in the map, and on a miss calls Make, which runs ffmpeg or writes the bytes
 * itself. SetFixtureDir has to be called before the first FixturePath, because the folder is
 * created and the paths are built from its value at that time.
 */
#include "Fixtures.h"

#include "FixtureCache.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <vector>

namespace media_test {
namespace {

// Guards gMade. gDir is set without it, so the folder should be set before other threads ask for
// files.
std::mutex gLock;
std::string gDir;
std::map<Fixture, std::string> gMade;

const char kVideo[] = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 ";
const char kAudio[] = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";

// ffmpeg with `args`, in which '{out}' is the file made.
bool Run(const std::string& args, const std::string& path) {
  return kinetra::test::MakeFixtureFile("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1",
                                        path);
}

bool Make(Fixture f, const std::string& path) {
  switch (f) {
    case Fixture::Mp4:
      return Run(std::string(kVideo) + kAudio +
                 "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 2 -c:a aac -ac 2 -movflags +faststart '{out}'", path);
    case Fixture::Avi:
      return Run(std::string(kVideo) + kAudio + "-c:v mpeg4 -c:a libmp3lame -ac 2 '{out}'", path);
    case Fixture::Wav:
      return Run(std::string(kAudio) + "-c:a pcm_s16le -ac 2 '{out}'", path);
    case Fixture::Mkv:
      return Run(std::string(kVideo) + kAudio + "-c:v libvpx -b:v 500k -c:a libvorbis -ac 2 '{out}'", path);
    case Fixture::Mp3:
      return Run(std::string(kAudio) + "-c:a libmp3lame -ac 2 '{out}'", path);
    case Fixture::Red:
      return Run("-f lavfi -i color=c=red:size=320x240:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p '{out}'", path);
    case Fixture::Truncated: {
      // Goes back through FixturePath, so the whole clip is made first if no test has used it yet.
      const std::string whole = FixturePath(Fixture::Mp4);
      if (whole.empty()) return false;
      std::ifstream in(whole, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream out(path, std::ios::binary);
      // Integer arithmetic keeps the first four tenths: 1000 bytes give 400. The original is
      // written with its index in front, so the cut takes media data from the end.
      out.write(bytes.data(), std::streamsize(bytes.size() * 4 / 10));
      return bool(out);
    }
    case Fixture::Large:
      return Run("-f lavfi -i testsrc=size=640x480:rate=25:duration=4 -c:v mpeg4 -q:v 1 '{out}'", path);
    case Fixture::Random: {
      // The fixed seed gives the same bytes on every run, so a failure can be repeated.
      std::mt19937 gen(1234);
      std::vector<char> bytes(65536);
      for (char& b : bytes) b = static_cast<char>(gen());
      std::ofstream out(path, std::ios::binary);
      out.write(bytes.data(), std::streamsize(bytes.size()));
      return bool(out);
    }
  }
  return false;
}

const char* NameOf(Fixture f) {
  switch (f) {
    case Fixture::Mp4: return "clip.mp4";
    case Fixture::Avi: return "clip.avi";
    case Fixture::Wav: return "tone.wav";
    case Fixture::Mkv: return "clip.mkv";
    case Fixture::Mp3: return "tone.mp3";
    case Fixture::Red: return "red.mp4";
    case Fixture::Truncated: return "truncated.mp4";
    // The extension promises an MP4 file while the content is noise, so the name alone cannot
    // identify the type.
    case Fixture::Random: return "random.mp4";
    case Fixture::Large: return "large.avi";
  }
  return "unknown";
}

}  // namespace

void SetFixtureDir(const std::string& dir) { gDir = dir; }

std::string FixturePath(Fixture f) {
  std::unique_lock guard(gLock);
  if (auto it = gMade.find(f); it != gMade.end()) return it->second;
  std::filesystem::create_directories(gDir);
  const std::string path = gDir + "/" + NameOf(f);
  // std::mutex is not recursive, so the nested call for the truncated copy could not take the lock
  // if it were still held.
  guard.unlock();  // the truncated copy asks for its original
  const bool ok = Make(f, path);
  guard.lock();
  // A failure is stored as an empty string, so later calls return it at once and the tool is not
  // run again.
  return gMade[f] = ok ? path : std::string();
}

}  // namespace media_test
