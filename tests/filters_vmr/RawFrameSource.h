// A push source for the tests that delivers one raw picture (bytes of a given video
// subtype, e.g. made by ffmpeg) a given number of times, then ends its stream.
#pragma once

#include <vector>

#include "Kinetra/BaseClass/Source.h"

namespace kinetra::test {

struct TRawFormat {
  GUID subtype;
  WORD bitCount;
  DWORD compression;
  LONG width;
  LONG height;
};

class TRawFrameSource final : public TBCSource {
 public:
  TRawFrameSource(const TRawFormat& format, std::vector<BYTE> picture, int frames);
};

}  // namespace kinetra::test
