// The media detector (CLSID_MediaDet, built in): IMediaDet over a private filter graph.
//
// put_Filename adds the file's source filter to a new graph (IGraphBuilder::
// AddSourceFilter) and, when the source delivers a byte stream, connects it to the first
// filter the filter mapper offers for that stream which accepts the connection and then
// has output pins (the splitter), as intelligent connect would, without rendering
// anything further. The splitter's output pins, in enumeration order, are the streams; a
// source whose outputs already carry elementary streams is its own splitter. put_Filter
// does the same from a source filter the caller made, which must not be in a graph
// (E_INVALIDARG). A file nothing reads fails with
// the source's error or VFW_E_INVALIDMEDIATYPE and leaves the detector empty.
//
// Each stream's media type is taken when the file is opened (the pin's connection type,
// else its first offered type). get_StreamLength asks the stream's pin, then its filter,
// for IMediaSeeking::GetDuration; get_FrameRate reads AvgTimePerFrame of a video format.
//
// Bitmap grab mode (EnterBitmapGrabMode, or the first GetBitmapBits or WriteBitmapBits)
// connects the current video stream through its decoder to a sample grabber asking for
// RGB24 and on to a null renderer, and runs the graph without a clock. A grab seeks to the
// stream time (seconds), runs until the frame showing at that time arrives (the first one
// whose stop time lies after it, so the last frame serves up to the stream's end) and
// stops again. GetBitmapBits gives a BITMAPINFOHEADER followed by the bottom-up 24-bit rows of
// the frame scaled to width x height (a null buffer asks for the size);
// WriteBitmapBits writes the same picture as a BMP file. The mode serves the stream it was
// entered on (E_INVALIDARG for another); a new file or filter ends it. A time past the
// stream's end gives E_INVALIDARG. GetSampleGrabber hands out the grabber of the mode
// (VFW_E_WRONG_STATE before it).
//
// Threads: any thread may call; every method takes the detector's lock, also while it
// calls into its graph (the graph is private, so nothing calls back into the detector;
// the grabber's callback, on the streaming thread, takes only the catcher's own lock).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "dshow/Qedit.h"

namespace kinetra {

class MediaDet final : public ComObject<IMediaDet> {
 public:
  // The ObjectCreator of CLSID_MediaDet.
  static HRESULT Create(REFIID riid, void** ppv);

  HRESULT get_Filter(IUnknown** filter) override;
  HRESULT put_Filter(IUnknown* filter) override;
  HRESULT get_OutputStreams(LONG* streams) override;
  HRESULT get_CurrentStream(LONG* stream) override;
  HRESULT put_CurrentStream(LONG stream) override;
  HRESULT get_StreamType(GUID* majorType) override;
  HRESULT get_StreamTypeB(BSTR* majorType) override;
  HRESULT get_StreamLength(double* seconds) override;
  HRESULT get_Filename(BSTR* fileName) override;
  HRESULT put_Filename(BSTR fileName) override;
  HRESULT GetBitmapBits(double streamTime, LONG* bufferSize, char* buffer, LONG width, LONG height) override;
  HRESULT WriteBitmapBits(double streamTime, LONG width, LONG height, BSTR fileName) override;
  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT GetSampleGrabber(ISampleGrabber** grabber) override;
  HRESULT get_FrameRate(double* framesPerSecond) override;
  HRESULT EnterBitmapGrabMode(double seekTime) override;

 private:
  struct Stream;

  MediaDet();
  ~MediaDet() override;

  // Called with lock_ held. Finds the streams downstream of source, which is in graph.
  HRESULT Open(IGraphBuilder* graph, IBaseFilter* source);
  // Called with lock_ held: forgets the file, its graph and its streams.
  void Close();
  // Called with lock_ held: the current stream, or null without one.
  const Stream* Current() const;
  // Called with lock_ held: builds the grab chain for the current stream, once.
  HRESULT EnterGrabMode();
  // Called with lock_ held, in grab mode: the frame showing at `seconds`, scaled.
  HRESULT GrabFrame(double seconds, LONG width, LONG height, std::vector<BYTE>* bitmap);

  std::mutex lock_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> source_;
  std::u16string fileName_;
  std::vector<std::unique_ptr<Stream>> streams_;
  LONG current_ = 0;
  struct GrabChain;
  std::unique_ptr<GrabChain> grab_;
};

}  // namespace kinetra
