// The classes of the Kinetra writing filters that have no system class of their own: the
// Matroska and MP4 multiplexers (CLSID_MediaMultiplexerCategory) and the compressors
// (CLSID_VideoCompressorCategory, CLSID_AudioCompressorCategory). AVI Mux, File Writer
// and the ASF writer use their system classes.
#pragma once

#include "com/Guid.h"

namespace kinetra::filters {

inline constexpr GUID CLSID_KinetraMatroskaMux = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A601}");
inline constexpr GUID CLSID_KinetraMp4Mux = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A602}");

inline constexpr GUID CLSID_KinetraMjpegCompressor = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A611}");
inline constexpr GUID CLSID_KinetraMpeg4Compressor = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A612}");
inline constexpr GUID CLSID_KinetraH264Compressor = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A613}");
inline constexpr GUID CLSID_KinetraPcmCompressor = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A621}");
inline constexpr GUID CLSID_KinetraMp3Compressor = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A622}");
inline constexpr GUID CLSID_KinetraAacCompressor = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A623}");

}  // namespace kinetra::filters
