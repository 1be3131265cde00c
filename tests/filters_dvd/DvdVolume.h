// A DVD-Video volume for the tests, authored on first use by ffmpeg, spumux and dvdauthor
// into a private folder. Its content:
//   first play: the video manager menu, a still with two buttons (button 1 plays title 1,
//               button 2 title 2);
//   title n (1, 2): 4.5 s of 352x288 PAL test picture (ffmpeg's testsrc), three chapters
//               starting at 0, 1.5 and 3 s, ending the playback when done;
//               audio stream 0 ("en"): a mono AC-3 tone of ToneHz(n, 0),
//               audio stream 1 ("fr"): a mono AC-3 tone of ToneHz(n, 1);
//               one subpicture stream ("de"): a yellow bar from 0.5 to 4 s.
#pragma once

#include <string>

namespace dvd_test {

// The folder holding VIDEO_TS; empty when a tool failed (the message says which).
const std::string& VolumePath();
// A second volume without menus: one title of 4.5 s whose audio stream 0 is 16-bit stereo
// LPCM, a tone of kLpcmToneHz, and stream 1 mono AC-3, a tone of kAc3ToneHz; empty when a
// tool failed.
const std::string& LpcmVolumePath();
inline constexpr int kLpcmToneHz = 440;
inline constexpr int kAc3ToneHz = 1000;
const std::string& VolumeError();
// The title's program stream as the tools wrote it (the oracle of the decoded pictures).
std::string TitleSource(int title);
// A folder of the same private area that holds no DVD volume.
std::string NotADvdFolder();
// A fresh path in the private area.
std::string TempPath(const std::string& name);

int ToneHz(int title, int stream);

}  // namespace dvd_test

// Skips the test when the volume could not be made.
#define DVD_NEED_VOLUME()                                                                 \
  do {                                                                                    \
    if (::dvd_test::VolumePath().empty()) GTEST_FAIL() << ::dvd_test::VolumeError(); \
  } while (0)
