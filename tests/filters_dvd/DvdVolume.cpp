/*
 * Makes the test DVDs by running ffmpeg, spumux and dvdauthor through the shell in a temporary
 * folder. The first call that needs the main volume goes through TheVolume, which runs Make once
 * and keeps the folder, the volume's path and the first error for the rest of the process. A
 * second volume, with LPCM sound, is built under the same folder when it is first asked for, so it
 * depends on that folder but not on the main volume's success. A failed tool leaves the path
 * empty, and the folder is removed at exit.
 */
#include "DvdVolume.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace dvd_test {
namespace {

// root is set as soon as the folder exists, path only after the last tool succeeded. A root
// without a path therefore means that a tool failed, and error names it.
struct Volume {
  std::string root, path, error;
};

// Only exit status 0 counts as success. Callers chain the calls with &&, so nothing runs after a
// failure and the first message is the one that stays.
bool Run(const std::string& command, const std::string& what, std::string* error) {
  if (std::system(command.c_str()) == 0) return true;
  *error = what + " failed: " + command;
  return false;
}

// A subpicture image: opaque where the drawn boxes are, transparent elsewhere.
std::string Image(const std::string& dir, const std::string& name, const std::string& boxes) {
  // The geq filter sets alpha from the sum of the three channels. Black sums to about 0 and
  // becomes transparent, while red, the darkest box color, sums to about 255 and passes the
  // threshold of 60.
  return "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"color=c=black:s=352x288," + boxes +
         ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(gt(r(X,Y)+g(X,Y)+b(X,Y),60),255,0)'\" "
         "-frames:v 1 '" + dir + "/" + name + "'";
}

std::string Box(int x, const char* color) {
  return "drawbox=x=" + std::to_string(x) + ":y=120:w=100:h=40:color=" + color + ":t=fill";
}

// Goes from pictures and program streams to the XML files, then spumux, then dvdauthor, as each
// stage reads files the one before it wrote.
void Make(Volume* v) {
  std::string dir = (std::filesystem::temp_directory_path() / "kinetra-dvd-XXXXXX").string();
  // mkdtemp writes the generated name over the X characters in place, so dir holds the real path
  // afterwards.
  if (!mkdtemp(dir.data())) {
    v->error = "no temporary folder";
    return;
  }
  v->root = dir;
  // Opens a shell quote that each use closes after the file name: q + "menu.mpg'" gives the whole
  // path in one pair of quotes.
  const std::string q = "'" + dir + "/";
  // The size and bit rates stand after -target so that they replace the values of that preset.
  const std::string mpeg = " -aspect 4:3 -target pal-dvd -s 352x288 -b:v 300k -c:a ac3 -b:a 64k ";
  std::string& e = v->error;
  bool ok = Run(Image(dir, "button.png", Box(40, "white") + "," + Box(200, "white")), "ffmpeg", &e) &&
            Run(Image(dir, "highlight.png", Box(40, "red") + "," + Box(200, "red")), "ffmpeg", &e) &&
            Run(Image(dir, "sub.png", "drawbox=x=20:y=240:w=120:h=20:color=yellow:t=fill"), "ffmpeg", &e) &&
            Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=blue:s=352x288:rate=25 -f lavfi -i "
                "anullsrc=r=48000:cl=mono -t 1" + mpeg + q + "menu.mpg'",
                "ffmpeg", &e);
  for (int t = 1; ok && t <= 2; ++t)
    ok = Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
             "sine=frequency=" + std::to_string(ToneHz(t, 0)) + ":sample_rate=48000 -f lavfi -i sine=frequency=" +
                 std::to_string(ToneHz(t, 1)) + ":sample_rate=48000 -t 4.5 -map 0:v -map 1:a -map 2:a" + mpeg + q +
                 "title" + std::to_string(t) + ".mpg'",
             "ffmpeg", &e);
  if (!ok) return;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a tool reads it. The other XML files rely on the same thing.
  std::ofstream(dir + "/menu.xml")
      << "<subpictures><stream><spu force=\"yes\" start=\"00:00:00.00\" image=\"button.png\" "
         "select=\"highlight.png\" highlight=\"highlight.png\" autooutline=\"infer\" autoorder=\"rows\"/>"
         "</stream></subpictures>\n";
  std::ofstream(dir + "/sub.xml")
      << "<subpictures><stream><spu start=\"00:00:00.50\" end=\"00:00:04.00\" image=\"sub.png\"/></stream>"
         "</subpictures>\n";
  std::ofstream(dir + "/dvd.xml")
      << "<dvdauthor dest=\"volume\">\n"
         " <vmgm><menus><pgc entry=\"title\">\n"
         "  <button>jump title 1;</button><button>jump title 2;</button>\n"
         "  <vob file=\"menu_sp.mpg\" pause=\"inf\"/>\n"
         " </pgc></menus></vmgm>\n"
         " <titleset><titles>\n"
         "  <audio lang=\"en\"/><audio lang=\"fr\"/><subpicture lang=\"de\"/>\n"
         "  <pgc><vob file=\"title1_sp.mpg\" chapters=\"0,0:01.5,0:03\"/><post>exit;</post></pgc>\n"
         "  <pgc><vob file=\"title2_sp.mpg\" chapters=\"0,0:01.5,0:03\"/><post>exit;</post></pgc>\n"
         " </titles></titleset>\n"
         "</dvdauthor>\n";
  // The XML files name their pictures, streams and output folder by relative names, so the tools
  // must run inside the folder.
  const std::string cd = "cd '" + dir + "' && VIDEO_FORMAT=PAL ";
  // dvd.xml refers to the _sp files, so all three spumux runs must succeed before dvdauthor
  // starts.
  ok = Run(cd + "spumux -m dvd menu.xml < menu.mpg > menu_sp.mpg 2>/dev/null", "spumux", &e) &&
       Run(cd + "spumux -m dvd -s 0 sub.xml < title1.mpg > title1_sp.mpg 2>/dev/null", "spumux", &e) &&
       Run(cd + "spumux -m dvd -s 0 sub.xml < title2.mpg > title2_sp.mpg 2>/dev/null", "spumux", &e) &&
       Run(cd + "dvdauthor -x dvd.xml >/dev/null 2>&1", "dvdauthor", &e);
  std::filesystem::create_directory(dir + "/plain");
  std::ofstream(dir + "/plain/readme.txt") << "not a DVD\n";
  // Set last, so a path that is not empty stands for a completed volume.
  if (ok) v->path = dir + "/volume";
}

// Renumbers the AC-3 sub-stream `from` of a program stream to `to` in place: the muxer
// numbers the first stream of each coding 0, and a DVD's stream n has one coding only.
bool RenumberAc3(const std::string& file, uint8_t from, uint8_t to) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // Reading through the buffer iterators sets no end-of-file state on f, so the seek and the write
  // below still work on the same stream.
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  constexpr size_t kPack = 2048;
  for (size_t pack = 0; pack + kPack <= d.size(); pack += kPack) {
    // A pack that does not begin with the pack start code ends the work before anything is
    // written, which leaves the file as it was.
    if (d[pack] || d[pack + 1] || d[pack + 2] != 1 || d[pack + 3] != 0xBA) return false;
    // The pack header (14 bytes and its stuffing), then packets of a start code, an id
    // and a length; a private stream 1 packet's data begins with its sub-stream number.
    for (size_t p = pack + 14 + (d[pack + 13] & 7); p + 9 < pack + kPack;) {
      if (d[p] || d[p + 1] || d[p + 2] != 1) break;
      // The length is big-endian and counts the bytes after itself: 07 EC is 2028, and with the 6
      // bytes before it the packet fills the 2034 bytes left after a 14-byte pack header.
      const size_t length = static_cast<size_t>(d[p + 4] << 8 | d[p + 5]);
      // Nine fixed bytes come first, the last of them giving the size of the optional header
      // fields. The payload starts after those.
      const size_t sub = p + 9 + d[p + 8];
      if (d[p + 3] == 0xBD && sub < pack + kPack && d[sub] == from) d[sub] = to;
      p += 6 + length;
    }
  }
  // Bytes are changed but none added or removed, so writing from the start covers the old content
  // exactly.
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  return static_cast<bool>(f);
}

void MakeLpcm(const std::string& root, std::string* path) {
  const std::string dir = root + "/lpcm";
  std::filesystem::create_directory(dir);
  std::string error;
  std::ofstream(dir + "/dvd.xml") << "<dvdauthor dest=\"volume\"><vmgm/><titleset><titles><pgc>"
                                     "<vob file=\"title.mpg\"/></pgc></titles></titleset></dvdauthor>\n";
  // The renumbering must come between the two tools, since dvdauthor takes the stream numbers from
  // title.mpg. The path is assigned only when all three steps succeed; the error text stays local.
  if (Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=" +
              std::to_string(kLpcmToneHz) + ":sample_rate=48000 -f lavfi -i sine=frequency=" +
              std::to_string(kAc3ToneHz) +
              ":sample_rate=48000 -t 4.5 -map 0:v -map 1:a -map 2:a -aspect 4:3 -target pal-dvd -s 352x288 "
              "-b:v 300k -c:a:0 pcm_dvd -ac:a:0 2 -c:a:1 ac3 -ac:a:1 1 -b:a:1 64k '" + dir + "/title.mpg'",
          "ffmpeg", &error) &&
      RenumberAc3(dir + "/title.mpg", 0x80, 0x81) &&
      Run("cd '" + dir + "' && VIDEO_FORMAT=PAL dvdauthor -x dvd.xml >/dev/null 2>&1", "dvdauthor", &error))
    *path = dir + "/volume";
}

Volume& TheVolume() {
  // The object is allocated and never deleted, so the exit handler can still read root whatever
  // the order in which statics are destroyed.
  static Volume* volume = [] {
    auto* v = new Volume;
    Make(v);
    // Registered even when Make failed, so a half-built folder goes too. An empty root means that
    // no folder was made, and nothing is removed.
    std::atexit([] {
      if (!TheVolume().root.empty()) std::filesystem::remove_all(TheVolume().root);
    });
    return v;
  }();
  return *volume;
}

}  // namespace

const std::string& VolumePath() { return TheVolume().path; }
const std::string& VolumeError() { return TheVolume().error; }
const std::string& LpcmVolumePath() {
  static const std::string* path = [] {
    auto* p = new std::string;
    if (!TheVolume().root.empty()) MakeLpcm(TheVolume().root, p);
    return p;
  }();
  return *path;
}
// This is the stream after spumux, the same file dvdauthor takes as input, so it also carries the
// subpicture.
std::string TitleSource(int title) { return TheVolume().root + "/title" + std::to_string(title) + "_sp.mpg"; }
std::string NotADvdFolder() { return TheVolume().root + "/plain"; }
std::string TempPath(const std::string& name) { return TheVolume().root + "/" + name; }
// Gives four different tones, so a test can tell title and stream by pitch: 300 and 1400 Hz for
// title 1, 600 and 2300 Hz for title 2.
int ToneHz(int title, int stream) { return stream == 0 ? 300 * title : 900 * title + 500; }

}  // namespace dvd_test
