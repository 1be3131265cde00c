// A DVD graph for the tests: the DVD graph builder's graph over the test volume, its
// control and event interfaces, and the events it raised, read while the UI thread's
// messages are pumped.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/DvdIf.h"
#include "dshow/Qedit.h"

namespace dvd_test {

struct Event {
  LONG code;
  LONG_PTR param1, param2;
};

// The samples a sample grabber hands over on the streaming thread.
// A pixel of a bottom-up RGB24 picture, counted from the top.
struct Rgb {
  int r, g, b;
};
Rgb PixelAt(const std::vector<BYTE>& dib, int width, int height, int x, int y);

class SampleRecorder final : public ISampleGrabberCB {
 public:
  struct Sample {
    double time;
    std::vector<BYTE> bytes;
  };
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) override;
  std::vector<Sample> Samples() const;
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<Sample> samples_;
};

class DvdGraph {
 public:
  // Renders the volume at path; without a clock the graph runs as fast as it can.
  HRESULT Render(const std::string& path, bool clock, DWORD flags = 0);

  // Puts a sample grabber (taking `type`'s major and subtype, or anything when null)
  // and a null renderer in place of the renderer of the navigator pin named pinName;
  // the grabber's connection type goes into *connected (free its contents).
  HRESULT GrabStream(const char16_t* pinName, const AM_MEDIA_TYPE* type, SampleRecorder* recorder,
                     AM_MEDIA_TYPE* connected);

  // GrabStream of the video as bottom-up RGB24; the picture's size into *width, *height.
  HRESULT GrabVideo(SampleRecorder* recorder, int* width, int* height);
  // GrabStream of the audio as PCM; its format into *wfx.
  HRESULT GrabAudio(SampleRecorder* recorder, WAVEFORMATEX* wfx);

  // Reads events into Events() until one satisfies pred (true) or the time-out passes.
  bool WaitFor(const std::function<bool(const Event&)>& pred, int timeoutMs = 20000);
  bool WaitForCode(LONG code, LONG_PTR param1, int timeoutMs = 20000) {
    return WaitFor([&](const Event& e) { return e.code == code && e.param1 == param1; }, timeoutMs);
  }
  // The events of one code, in order, from index `from` of Events() on.
  std::vector<Event> Of(LONG code, size_t from = 0) const;
  const std::vector<Event>& Events() const { return events_; }

  ComPtr<IDvdGraphBuilder> builder;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> mediaEvents;
  ComPtr<IDvdControl2> dvd;
  ComPtr<IDvdInfo2> info;
  AM_DVD_RENDERSTATUS status{};

  ~DvdGraph();

 private:
  std::vector<Event> events_;
};

}  // namespace dvd_test
