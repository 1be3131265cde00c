// Media type records and the video and audio format blocks they carry, in the
// platform's field order. AM_MEDIA_TYPE holds pointers and is 88 bytes on a 64-bit
// build: code that allocates or copies one uses sizeof, never a fixed size.
#pragma once

#include <cstddef>

#include "com/Unknown.h"
#include "win32/BitmapInfo.h"
#include "win32/Types.h"

// Signed count of 100-nanosecond units: every position, duration and clock value.
using REFERENCE_TIME = LONGLONG;
using LPREFERENCE_TIME = REFERENCE_TIME*;

// A media type: major type, subtype, sample properties and a format block.
// The record owns its format block (task allocator) exactly when cbFormat is not 0,
// and holds one reference on pUnk when that is set.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
using PAM_MEDIA_TYPE = AM_MEDIA_TYPE*;

// FORMAT_VideoInfo block.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

// FORMAT_VideoInfo2 block: adds interlacing, copy protection and the picture aspect ratio.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};

// FORMAT_MPEGVideo block: the video info followed by the sequence header bytes.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};

// FORMAT_MPEG2Video block: the video info 2 followed by the sequence header dwords.
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};

// Wave format tags.
inline constexpr WORD WAVE_FORMAT_UNKNOWN = 0x0000;
inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
inline constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
inline constexpr WORD WAVE_FORMAT_DTS = 0x0008;
inline constexpr WORD WAVE_FORMAT_WMAVOICE9 = 0x000A;
inline constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr WORD WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr WORD WAVE_FORMAT_MPEG = 0x0050;
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr WORD WAVE_FORMAT_VOXWARE = 0x0075;
inline constexpr WORD WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
inline constexpr WORD WAVE_FORMAT_RAW_AAC1 = 0x00FF;
inline constexpr WORD WAVE_FORMAT_WMAUDIO1 = 0x0160;
inline constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;
inline constexpr WORD WAVE_FORMAT_WMAUDIO3 = 0x0162;
inline constexpr WORD WAVE_FORMAT_WMAUDIO_LOSSLESS = 0x0163;
inline constexpr WORD WAVE_FORMAT_MPEG_ADTS_AAC = 0x1600;
inline constexpr WORD WAVE_FORMAT_MPEG_HEAAC = 0x1610;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// FORMAT_WaveFormatEx block. Packed as the platform's is (18 bytes); cbSize bytes of
// format-specific data follow it. Tag WAVE_FORMAT_PCM carries no extra bytes.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

// WAVE_FORMAT_EXTENSIBLE: cbSize is at least 22 and SubFormat names the real format.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;

// Speaker positions of WAVEFORMATEXTENSIBLE::dwChannelMask.
inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
inline constexpr DWORD SPEAKER_SIDE_LEFT = 0x200;
inline constexpr DWORD SPEAKER_SIDE_RIGHT = 0x400;

static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(VIDEOINFOHEADER2) == 112 && offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40 && offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
