// Decoded pictures beside the ffmpeg tool's decode of the same file: the decoder's output
// layouts with the tool's pixel format of the same bytes, a graph that plays a file into
// a sink keeping every frame, and the picture difference in dB.
#pragma once

#include <string>
#include <vector>

#include "com/Com.h"
#include "dshow/MediaTypes.h"

namespace media_test {

struct OutputLayout {
  const GUID* subtype;
  const char* name;
  const char* toolFormat;  // the ffmpeg tool's -pix_fmt of the same pixels
  int bytesPerPixel;  // of the luma plane for the 4:2:0 layouts
  bool rgb;           // DIB rows: padded to four bytes
  bool chroma420 = false;  // half as many chroma bytes as luma bytes follow the luma plane
};

// RGB32, RGB24, RGB555, RGB565, YUY2, I420, NV12, P010.
const std::vector<OutputLayout>& OutputLayouts();

// The bytes of one width x height picture in the layout as the tool writes it (unpadded).
size_t PictureBytes(const OutputLayout& layout, int width, int height);

// Runs the ffmpeg tool quietly with these arguments; true on success.
bool RunTool(const std::string& args);

struct Decoded {
  HRESULT built = E_FAIL;  // the graph's connection
  bool ended = false;      // the sink got its end of stream
  LONG completion = 0;     // the graph's completion event code (0: none in time)
  LONG_PTR completionParam = 0;
  std::vector<std::vector<BYTE>> frames;
  size_t buffers = 0;      // distinct sample buffers the frames came in
  bool readOnly = false;   // the sink's allocator was given read-only
  bool bottomUp = false;  // the frames' rows: RGB of a positive height
  // For the 4:2:0 layouts: the connected header and the picture rcSource gives in it; the
  // frames are the pictures with their planes unpadded.
  BITMAPINFOHEADER connectedHeader{};
  int visibleWidth = 0, visibleHeight = 0;
  // The splitter's type of the stream (the header for video).
  GUID announced = GUID_NULL;
  BITMAPINFOHEADER announcedHeader{};
  ULONG announcedFormatSize = 0;
};

// Plays the first stream of path through file source, splitter and whatever the graph
// inserts into a sink of the subtype (MEDIASUBTYPE_PCM: 16-bit PCM audio), as fast as it
// goes, and keeps every frame (every block of audio).
Decoded DecodeFile(const std::string& path, REFGUID subtype);

// The peak signal-to-noise ratio (dB; 1000 when equal) of a frame in the layout (its
// rows bottom-up or not) against the tool's packed, top-down picture at reference
// (width x height pixels), channel by channel (5- and 6-bit channels widened to 8 bits;
// the 4:2:0 layouts byte by byte over all their planes).
double PictureDb(const std::vector<BYTE>& frame, const BYTE* reference, int width, int height,
                 const OutputLayout& layout, bool bottomUp);

}  // namespace media_test
