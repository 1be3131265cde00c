// TSampleGrabber: puts the platform's sample grabber filter into the graph of an attached
// TFilterGraph (a filter contributor), fixes the media type it accepts, hands every sample
// passing through it to OnBuffer, and turns the last sample (or a buffer of the connected
// format) into a TBitmap.
//
// Threads and locks. Everything but OnBuffer runs on the user-interface thread. OnBuffer
// runs on the graph's streaming thread, once per sample, under the component's lock, so
// two calls never overlap; SetOnBuffer takes the same lock. Removing the filter from the
// graph (deactivation, detaching, destruction) waits for a call in progress to return:
// OnBuffer must therefore never wait for the user-interface thread (no SendMessage, no
// blocking hand-over to it), or removal deadlocks. An exception thrown by OnBuffer stays
// on the streaming thread's side of the component: it is caught there and handed to
// Application->HandleException on the user-interface thread (while one waits to be
// handled there, later ones are dropped). GetBitmap takes no lock of the component; the
// grabber guards its kept copy of the last sample itself.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "Kinetra/Kinetra/FilterContributor.h"
#include "dshow/Qedit.h"
#include "vcl/Graphics.h"
#include "vcl/Messages.h"

// SampleTime in seconds; the buffer is the platform's and valid only during the call.
using TOnBuffer = std::function<void(TObject* Sender, double SampleTime, void* pBuffer, LONG BufferLen)>;

class TSampleGrabber : public TFilterContributor, public ISampleGrabberCB {
  KINETRA_CLASS(TSampleGrabber, TFilterContributor)
  KINETRA_COMPONENT_UNKNOWN

 public:
  // EAssertionFailed "The SampleGrabber Filter is not available on this system." when the
  // filter cannot be created. MediaType: video, RGB24, FORMAT_VideoInfo, no format block.
  explicit TSampleGrabber(TComponent* owner);
  // Detaches from the graph component (removing the filter), then destroys the hidden
  // window that hands OnBuffer's exceptions over.
  ~TSampleGrabber() override;

  static void Published(TPropertyTable<TSampleGrabber>& t);

  // Can the platform's sample grabber be created here.
  static bool CheckFilter();

  TOnBuffer GetOnBuffer();
  // Takes the lock: waits for an OnBuffer call in progress on another thread. The next
  // sample goes to the new callback.
  void SetOnBuffer(TOnBuffer value);
  TMediaType* GetMediaType() const { return mediaType_.get(); }

  // Applies MediaType to the grabber in the graph: stops the grabber and disconnects its
  // input (and the output pin feeding it); the application renders again to connect with
  // the new type. Without a grabber the type waits for the next graph.
  void UpdateMediaType();
  // Chooses an RGB subtype a bitmap can hold: the source's when it is RGB already, else by
  // the bit depth of the source's video header (read only when its format block holds one)
  // or, without it, by defaultDepth. Then UpdateMediaType.
  void SetBMPCompatible(const AM_MEDIA_TYPE* source, DWORD defaultDepth);
  // The last sample the grabber kept, as a bitmap of the connected format (a plain RGB
  // video header without colour table or masks). False for every failure: no bitmap, not
  // connected, another format, no sample yet, a failed copy. At most the bitmap's size is
  // copied, and a shorter sample leaves the rest black.
  bool GetBitmap(TBitmap* bitmap);
  // The same for bytes of the connected format given by the application: at most the
  // smaller of bufferLen and the bitmap's size is copied. False without touching the
  // bitmap for a buffer of length 0.
  bool GetBitmap(TBitmap* bitmap, void* buffer, LONG bufferLen);

  // IFilter
  void NotifyFilter(TFilterOperation operation, LONG param = 0) override;

  // ISampleGrabberCB, called by the grabber on the streaming thread. BufferCB calls
  // OnBuffer; SampleCB is never selected and does nothing. Both answer S_OK.
  HRESULT SampleCB(double SampleTime, IMediaSample* Sample) override;
  HRESULT BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

  // IUnknown: ISampleGrabberCB besides those of TFilterContributor.

 private:
  void HandOver(std::exception_ptr error);
  void WndProc(TMessage& message);

  TOnBuffer onBuffer_;
  std::unique_ptr<TMediaType> mediaType_;
  // Serialises OnBuffer calls and guards onBuffer_; recursive so that OnBuffer may call
  // SetOnBuffer.
  std::recursive_mutex lock_;
  ComPtr<ISampleGrabber> grabber_;
  ComPtr<IPin> inPin_;
  ComPtr<IPin> outPin_;

  // An exception of OnBuffer waiting for the user-interface thread; guarded by errorLock_.
  std::mutex errorLock_;
  std::exception_ptr pendingError_;
  HWND window_ = nullptr;
};
