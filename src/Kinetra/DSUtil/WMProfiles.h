// The Windows Media 8 system profiles an ASF writer is configured with: TWMPofiles8 names
// them, WMProfiles8 holds their profile GUIDs at the same indexes. Pure data; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "com/Guid.h"
#include "vcl/TypInfo.h"

enum TWMPofiles8 : uint8_t {
  wmp_V80_255VideoPDA,
  wmp_V80_150VideoPDA,
  wmp_V80_28856VideoMBR,
  wmp_V80_100768VideoMBR,
  wmp_V80_288100VideoMBR,
  wmp_V80_288Video,
  wmp_V80_56Video,
  wmp_V80_100Video,
  wmp_V80_256Video,
  wmp_V80_384Video,
  wmp_V80_768Video,
  wmp_V80_700NTSCVideo,
  wmp_V80_1400NTSCVideo,
  wmp_V80_384PALVideo,
  wmp_V80_700PALVideo,
  wmp_V80_288MonoAudio,
  wmp_V80_288StereoAudio,
  wmp_V80_32StereoAudio,
  wmp_V80_48StereoAudio,
  wmp_V80_64StereoAudio,
  wmp_V80_96StereoAudio,
  wmp_V80_128StereoAudio,
  wmp_V80_288VideoOnly,
  wmp_V80_56VideoOnly,
  wmp_V80_FAIRVBRVideo,
  wmp_V80_HIGHVBRVideo,
  wmp_V80_BESTVBRVideo,
};
KINETRA_ENUM_NAMES(TWMPofiles8, "wmp_V80_255VideoPDA", "wmp_V80_150VideoPDA", "wmp_V80_28856VideoMBR",
                   "wmp_V80_100768VideoMBR", "wmp_V80_288100VideoMBR", "wmp_V80_288Video", "wmp_V80_56Video",
                   "wmp_V80_100Video", "wmp_V80_256Video", "wmp_V80_384Video", "wmp_V80_768Video",
                   "wmp_V80_700NTSCVideo", "wmp_V80_1400NTSCVideo", "wmp_V80_384PALVideo", "wmp_V80_700PALVideo",
                   "wmp_V80_288MonoAudio", "wmp_V80_288StereoAudio", "wmp_V80_32StereoAudio",
                   "wmp_V80_48StereoAudio", "wmp_V80_64StereoAudio", "wmp_V80_96StereoAudio",
                   "wmp_V80_128StereoAudio", "wmp_V80_288VideoOnly", "wmp_V80_56VideoOnly", "wmp_V80_FAIRVBRVideo",
                   "wmp_V80_HIGHVBRVideo", "wmp_V80_BESTVBRVideo");

// The profile GUIDs, indexed by TWMPofiles8.
extern const std::array<GUID, 27> WMProfiles8;

// The profile whose GUID this is; 255 (no value of the enumeration) when none is.
TWMPofiles8 ProfileFromGUID(REFGUID profile);
