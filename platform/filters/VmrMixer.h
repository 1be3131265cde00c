// TVmrMixer: the composition of the mixing renderer. Each input stream keeps its latest
// picture converted once to 32-bit BGRX (RGB32 and ARGB32 are copied, YUY2, I420 and
// NV12 go through libswscale); Compose lays the streams over the background colour from
// the back (highest Z) to the front, each scaled into its output rectangle with its alpha
// (times each pixel's own alpha for ARGB32, such as a line-21 decoder's captions),
// then blends the alpha bitmap (its source rectangle scaled into its normalised
// destination, key-coloured pixels left out). The output has the size of the first
// connected stream.
//
// Threads: every method may be called from any thread; all take FLock, a leaf lock
// (nothing is called out while it is held but GDI in ReadBitmap and the visitor given
// to WithOutput, which must not call back into the mixer).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "dshow/Vmr9.h"

struct SwsContext;

namespace kinetra {

// A top-down picture of 32-bit BGRX pixels, rows without padding; pixels may hold more
// than width x height (room for the converters' writes past the last row).
struct TVmrImage {
  LONG width = 0;
  LONG height = 0;
  std::vector<uint32_t> pixels;
};

// The header of a 32-bit BI_RGB picture; a negative height is top-down.
BITMAPINFOHEADER Rgb32Header(LONG width, LONG height);

// An accepted input format.
struct TVmrStreamFormat {
  GUID subtype{};
  LONG width = 0;
  LONG height = 0;        // rows
  bool bottomUp = false;  // RGB32 with a positive height
  size_t imageSize = 0;   // bytes of one picture
};

// The format of an acceptable input type (video, FORMAT_VideoInfo, RGB32, ARGB32, YUY2,
// I420, IYUV or NV12, rcSource empty or the whole picture); false otherwise.
bool VmrStreamFormatOf(const AM_MEDIA_TYPE* mt, TVmrStreamFormat* format);

class TVmrMixer {
 public:
  explicit TVmrMixer(DWORD streams);
  ~TVmrMixer();
  TVmrMixer(const TVmrMixer&) = delete;
  TVmrMixer& operator=(const TVmrMixer&) = delete;

  DWORD Streams() const { return static_cast<DWORD>(FStreams.size()); }

  // Connection of a stream (the picture is dropped).
  void SetFormat(DWORD stream, const TVmrStreamFormat& format);
  void ClearFormat(DWORD stream);
  // A new picture of the stream's format; false for a short buffer.
  bool SetPicture(DWORD stream, const BYTE* data, size_t length);
  // The output size (0 x 0 without a connected stream).
  SIZE NativeSize();

  HRESULT SetAlpha(DWORD stream, float alpha);
  HRESULT GetAlpha(DWORD stream, float* alpha);
  HRESULT SetZOrder(DWORD stream, DWORD z);
  HRESULT GetZOrder(DWORD stream, DWORD* z);
  HRESULT SetOutputRect(DWORD stream, const VMR9NormalizedRect* rect);
  HRESULT GetOutputRect(DWORD stream, VMR9NormalizedRect* rect);
  void SetBackground(COLORREF color);
  COLORREF Background();

  // The alpha bitmap (IVMRMixerBitmap9's checks and results).
  HRESULT SetBitmap(const VMR9AlphaBitmap* bitmap);
  HRESULT UpdateBitmap(const VMR9AlphaBitmap* bitmap);
  HRESULT GetBitmap(VMR9AlphaBitmap* bitmap);

  // Composes the current pictures into the output; false while no stream has one.
  bool Compose();
  // Calls visit with the last composed output under the lock; false when there is none.
  bool WithOutput(const std::function<void(const TVmrImage&)>& visit);
  // Calls visit with the part source of the last output scaled to width x height
  // (bicubic; the part itself when the size is its own). source is clipped to the
  // output; false when there is no output or nothing is left to show.
  bool WithScaledOutput(RECT source, LONG width, LONG height, const std::function<void(const TVmrImage&)>& visit);

 private:
  struct TStream {
    TVmrStreamFormat format;
    bool connected = false;
    TVmrImage picture;
    bool havePicture = false;
    float alpha = 1.0f;
    DWORD z = 0;
    VMR9NormalizedRect rect{0.0f, 0.0f, 1.0f, 1.0f};
    SwsContext* converter = nullptr;
  };
  struct TBitmap {
    bool present = false;
    TVmrImage image;  // the whole bitmap
    VMR9AlphaBitmap params{};
  };

  static HRESULT CheckParams(const VMR9AlphaBitmap& params, const TVmrImage& image);
  static bool ReadBitmap(HDC dc, TVmrImage* image);
  void Convert(TStream& s, const BYTE* data);
  void Blend(const TVmrImage& src, const RECT& srcRect, const VMR9NormalizedRect& dest, float alpha, bool keyed,
             uint32_t key, bool pixelAlpha);
  void ResetConverter(TStream& s);

  std::mutex FLock;
  std::vector<TStream> FStreams;
  COLORREF FBackground = 0;
  TBitmap FBitmap;
  TVmrImage FOutput;
  bool FHaveOutput = false;
  TVmrImage FScaled;
  SwsContext* FScaler = nullptr;
};

}  // namespace kinetra
