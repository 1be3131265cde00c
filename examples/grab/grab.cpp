// Writes one frame of a media file's first video stream as a bitmap file, through the
// media detector (which builds its own graph with a sample grabber):
//   grab FILE SECONDS OUT.bmp
// and prints the stream's size, frame rate and length.
#include <cstdio>
#include <cstdlib>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Qedit.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace {

// A BSTR for the length of a call.
struct Text {
  explicit Text(const char* utf8) : bstr(SysAllocString(kinetra::Utf8ToUtf16(utf8).c_str())) {}
  ~Text() { SysFreeString(bstr); }
  BSTR bstr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: grab FILE SECONDS OUT.bmp\n");
    return 2;
  }
  CoInitialize(nullptr);
  ComPtr<IMediaDet> detector;
  if (FAILED(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&detector)))) return 1;
  if (FAILED(detector->put_Filename(Text(argv[1]).bstr))) {
    std::fprintf(stderr, "grab: cannot open %s\n", argv[1]);
    return 1;
  }
  LONG streams = 0;
  detector->get_OutputStreams(&streams);
  for (LONG i = 0; i < streams; ++i) {
    GUID major = GUID_NULL;
    if (FAILED(detector->put_CurrentStream(i)) || FAILED(detector->get_StreamType(&major))) continue;
    if (major != MEDIATYPE_Video) continue;
    AM_MEDIA_TYPE type{};
    if (FAILED(detector->get_StreamMediaType(&type))) return 1;
    LONG width = 0, height = 0;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      width = info->bmiHeader.biWidth;
      height = std::abs(info->bmiHeader.biHeight);
    }
    FreeMediaType(&type);
    double rate = 0, length = 0;
    detector->get_FrameRate(&rate);
    detector->get_StreamLength(&length);
    if (width <= 0 || height <= 0 ||
        FAILED(detector->WriteBitmapBits(std::atof(argv[2]), width, height, Text(argv[3]).bstr))) {
      std::fprintf(stderr, "grab: cannot write the frame at %s s to %s\n", argv[2], argv[3]);
      return 1;
    }
    std::printf("grab: %dx%d, %.3f frames/s, %.3f s; frame at %s s written to %s\n", static_cast<int>(width),
                static_cast<int>(height), rate, length, argv[2], argv[3]);
    return 0;
  }
  std::fprintf(stderr, "grab: %s has no video stream\n", argv[1]);
  return 1;
}
