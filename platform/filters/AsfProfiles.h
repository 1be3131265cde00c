// The 27 system profiles of the ASF writer, by GUID: what each encodes (WMV2 video, WMA2
// audio, or one of them) at which picture size, frame rate, sample rate and bit rates.
// The table is in AsfProfiles.cpp. Pure data; any thread.
#pragma once

#include <span>

#include "com/Guid.h"

namespace kinetra::filters {

struct TAsfVideoSettings {
  int width = 0, height = 0;  // 0: no video stream
  int framesPerSecond = 0;
  int kbps = 0;
};

struct TAsfAudioSettings {
  int sampleRate = 0;  // 0: no audio stream
  int channels = 0;
  int kbps = 0;
};

struct TAsfProfile {
  GUID guid;
  const char16_t* name;
  TAsfVideoSettings video;
  TAsfAudioSettings audio;
};

// The profile of the GUID, null when none.
const TAsfProfile* FindAsfProfile(const GUID& guid);
// Every system profile, in the order of their enumeration.
std::span<const TAsfProfile> AsfProfiles();
// The profile an ASF writer starts with.
const TAsfProfile& DefaultAsfProfile();

}  // namespace kinetra::filters
