// The picture of the test-pattern camera: eight vertical colour bars (white, yellow,
// cyan, green, magenta, red, blue, black) with a white square in the lower quarter that
// moves four pixels to the right per frame. Also built into tests, which compare frames
// with it.
#pragma once

#include <cstddef>

#include "dshow/MediaTypes.h"

namespace kinetra {

// Draws frame `frame` into image, laid out as header and subtype say (RGB32, RGB24 or
// YUY2; RGB bottom-up for a positive height, top-down for a negative one; YUY2
// top-down). False when the format is not one of these or image is smaller than the
// picture.
bool FillTestPattern(const BITMAPINFOHEADER& header, const GUID& subtype, long long frame, BYTE* image,
                     size_t size);

// The bytes of one picture in that layout (rows aligned to 4 bytes); 0 for an unknown
// format.
size_t TestPatternImageSize(const BITMAPINFOHEADER& header, const GUID& subtype);

}  // namespace kinetra
