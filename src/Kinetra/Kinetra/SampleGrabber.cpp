/*
 * Keeps the platform's grabber filter in step with the graph and brings its samples to the
 * application in two ways. NotifyFilter creates the filter, takes its interfaces and pins and arms
 * the callback, then undoes this when the filter leaves. Samples are pushed through BufferCB to
 * onBuffer_ on the streaming thread under lock_, while GetBitmap pulls the grabber's kept copy on
 * request. An exception from the handler travels through pendingError_ and a posted message to
 * WndProc. A changed media type reaches the filter through UpdateMediaType, which breaks the input
 * connection.
 */
#include "Kinetra/Kinetra/SampleGrabber.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/Kinetra/PinDisconnect.h"
#include "com/Com.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

namespace {

inline constexpr UINT kErrorMessage = WM_APP;

// The bitmap header of a plain video format: a VIDEOINFOHEADER or VIDEOINFOHEADER2 block
// of exactly its own size (no colour table, no masks). False for anything else.
bool PlainVideoHeader(const AM_MEDIA_TYPE& mt, BITMAPINFOHEADER& header) {
  if (mt.majortype != MEDIATYPE_Video || !mt.pbFormat) return false;
  size_t offset;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat == sizeof(VIDEOINFOHEADER))
    offset = offsetof(VIDEOINFOHEADER, bmiHeader);
  else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat == sizeof(VIDEOINFOHEADER2))
    offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  else
    return false;
  std::memcpy(&header, mt.pbFormat + offset, sizeof header);
  return true;
}

// The bit count of the video header a source type's format block begins with; `fallback`
// when the type has none or its block is too short to hold one.
DWORD HeaderDepth(const AM_MEDIA_TYPE& mt, DWORD fallback) {
  if (!mt.pbFormat) return fallback;
  size_t offset, needed;
  // An MPEG-1 format block starts with a VIDEOINFOHEADER and an MPEG-2 block with a
  // VIDEOINFOHEADER2, so the plain offsets serve them too; the bytes after the header are ignored.
  if (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) {
    offset = offsetof(VIDEOINFOHEADER, bmiHeader);
    needed = sizeof(VIDEOINFOHEADER);
  } else if (mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) {
    offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
    needed = sizeof(VIDEOINFOHEADER2);
  } else {
    return fallback;
  }
  if (mt.cbFormat < needed) return fallback;
  WORD bits;
  std::memcpy(&bits, mt.pbFormat + offset + offsetof(BITMAPINFOHEADER, biBitCount), sizeof bits);
  return bits;
}

// RGB565 is not in the list: such a source is judged by its header's depth instead, and a depth of
// 16 then gives RGB555.
bool IsBitmapSubtype(const GUID& subtype) {
  for (const GUID* rgb : {&MEDIASUBTYPE_RGB1, &MEDIASUBTYPE_RGB4, &MEDIASUBTYPE_RGB8, &MEDIASUBTYPE_RGB555,
                          &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32})
    if (subtype == *rgb) return true;
  return false;
}

// Rounds the depth up to the next subtype, so 12 gives RGB555, while 48 ends at RGB32. A depth of
// 0 says nothing about the picture and is caught first; the ranges below would turn it into RGB4.
const GUID& SubtypeForDepth(DWORD bits) {
  if (bits == 0) return MEDIASUBTYPE_RGB24;
  if (bits == 1) return MEDIASUBTYPE_RGB1;
  if (bits <= 4) return MEDIASUBTYPE_RGB4;
  if (bits <= 8) return MEDIASUBTYPE_RGB8;
  if (bits <= 16) return MEDIASUBTYPE_RGB555;
  if (bits <= 24) return MEDIASUBTYPE_RGB24;
  return MEDIASUBTYPE_RGB32;
}

}  // namespace

TSampleGrabber::TSampleGrabber(TComponent* owner) : TFilterContributor(owner) {
  Assert(CheckFilter(), "The SampleGrabber Filter is not available on this system.");
  mediaType_ = std::make_unique<TMediaType>(MEDIATYPE_Video);
  mediaType_->SetSubType(MEDIASUBTYPE_RGB24);
  mediaType_->SetFormatType(FORMAT_VideoInfo);
  window_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

TSampleGrabber::~TSampleGrabber() {
  // The graph goes first: once the filter is removed, no callback can post to the window destroyed
  // next.
  SetFilterGraph(nullptr);
  DeallocateHWnd(window_);
}

void TSampleGrabber::Published(TPropertyTable<TSampleGrabber>& t) {
  t.Event("OnBuffer", &TSampleGrabber::onBuffer_);
  t.Component("FilterGraph", &TSampleGrabber::GetFilterGraph, &TSampleGrabber::SetFilterGraph);
  t.Object("MediaType", &TSampleGrabber::GetMediaType);
}

bool TSampleGrabber::CheckFilter() {
  ComPtr<IBaseFilter> filter;
  return CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC, IID_IBaseFilter, filter.AsOut()) == S_OK;
}

HRESULT TSampleGrabber::QueryInterface(REFIID iid, void** obj) {
  if (obj && iid == IID_ISampleGrabberCB) {
    *obj = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  return TFilterContributor::QueryInterface(iid, obj);
}

TOnBuffer TSampleGrabber::GetOnBuffer() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return onBuffer_;
}

void TSampleGrabber::SetOnBuffer(TOnBuffer value) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  onBuffer_ = std::move(value);
}

void TSampleGrabber::NotifyFilter(TFilterOperation operation, LONG) {
  switch (operation) {
    case foAdding:
      // A failure leaves filter_ null, which foAdded and foRemoving test before they use it.
      CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC, IID_IBaseFilter, filter_.AsOut());
      break;
    case foAdded: {
      if (!filter_) break;
      grabber_ = filter_.As<ISampleGrabber>();
      ComPtr<IEnumPins> pins;
      if (SUCCEEDED(filter_->EnumPins(&pins)) && pins) {
        // The pins are told apart by enumeration order alone: the first is taken as the input, the
        // second as the output.
        pins->Next(1, &inPin_, nullptr);
        pins->Next(1, &outPin_, nullptr);
      }
      UpdateMediaType();
      if (grabber_) {
        grabber_->SetBufferSamples(TRUE);
        // 1 selects BufferCB; 0 would select SampleCB.
        grabber_->SetCallback(this, 1);
      }
      break;
    }
    case foRemoving:
      // A filter refuses to disconnect its pins while it is running or paused, so the stop comes
      // first.
      if (filter_) filter_->Stop();
      DisconnectPin(inPin_.Get());
      DisconnectPin(outPin_.Get());
      break;
    case foRemoved:
      // Waits for a callback in progress: none starts after this.
      if (grabber_) {
        grabber_->SetCallback(nullptr, 1);
        grabber_->SetBufferSamples(FALSE);
      }
      grabber_ = nullptr;
      inPin_ = nullptr;
      outPin_ = nullptr;
      filter_ = nullptr;
      break;
    case foRefresh:
      UpdateMediaType();
      break;
  }
}

void TSampleGrabber::UpdateMediaType() {
  if (!grabber_) return;
  // The grabber compares the type only while a connection is being made, so an existing input
  // connection has to be broken for the new type to count.
  if (filter_) filter_->Stop();
  DisconnectPin(inPin_.Get());
  grabber_->SetMediaType(mediaType_->MediaTypeRec);
}

void TSampleGrabber::SetBMPCompatible(const AM_MEDIA_TYPE* source, DWORD defaultDepth) {
  AM_MEDIA_TYPE* rec = mediaType_->MediaTypeRec;
  FreeMediaType(rec);
  *rec = AM_MEDIA_TYPE{};
  rec->majortype = MEDIATYPE_Video;
  rec->formattype = FORMAT_VideoInfo;
  if (source && IsBitmapSubtype(source->subtype))
    rec->subtype = source->subtype;
  else
    rec->subtype = SubtypeForDepth(source ? HeaderDepth(*source, defaultDepth) : defaultDepth);
  UpdateMediaType();
}

bool TSampleGrabber::GetBitmap(TBitmap* bitmap) { return GetBitmap(bitmap, nullptr, 0); }

bool TSampleGrabber::GetBitmap(TBitmap* bitmap, void* buffer, LONG bufferLen) {
  if (!bitmap || (buffer && bufferLen == 0) || !grabber_) return false;
  AM_MEDIA_TYPE connected{};
  if (FAILED(grabber_->GetConnectedMediaType(&connected))) return false;
  // The header alone, with zeroed room behind it: the block holds no colour table or
  // masks, so nothing may be read from beyond it.
  struct {
    BITMAPINFO info;
    RGBQUAD more[2];
  } header{};
  const bool plain = PlainVideoHeader(connected, header.info.bmiHeader);
  FreeMediaType(&connected);
  if (!plain) return false;

  void* pixels = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &header.info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  DIBSECTION ds{};
  if (!section || !pixels || GetObject(section, sizeof ds, &ds) != static_cast<int>(sizeof ds)) {
    if (section) DeleteObject(section);
    return false;
  }
  // What the section really holds bounds the copy, whatever the header's image size says
  // (the height may be negative: a top-down picture).
  int64_t imageSize = int64_t{ds.dsBm.bmWidthBytes} * ds.dsBm.bmHeight;
  // For a 160 by 120 picture of 24 bits the section holds 480 * 120 = 57600 bytes; a stated size
  // of 57000 lowers the limit to that, and 0 means not stated.
  if (header.info.bmiHeader.biSizeImage != 0)
    imageSize = std::min<int64_t>(imageSize, header.info.bmiHeader.biSizeImage);

  bool copied = true;
  if (buffer) {
    const int64_t count = std::min<int64_t>(bufferLen, imageSize);
    if (count > 0) std::memcpy(pixels, buffer, static_cast<size_t>(count));
  } else {
    // With a null buffer the call only reports the size of the kept sample, which decides whether
    // it can be copied straight into the section.
    LONG size = 0;
    if (FAILED(grabber_->GetCurrentBuffer(&size, nullptr)) || size <= 0) {
      copied = false;
    } else if (size <= imageSize) {
      LONG capacity = static_cast<LONG>(imageSize);
      copied = SUCCEEDED(grabber_->GetCurrentBuffer(&capacity, static_cast<LONG*>(pixels)));
    } else {
      // The grabber hands out the whole sample only: take it and keep what fits.
      std::vector<BYTE> sample(static_cast<size_t>(size));
      copied = SUCCEEDED(grabber_->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(sample.data())));
      if (copied) std::memcpy(pixels, sample.data(), static_cast<size_t>(std::min<int64_t>(size, imageSize)));
    }
  }
  if (copied) {
    try {
      // From here the bitmap owns the section; if SetHandle throws, control falls through to the
      // deletion below and the section is freed once.
      bitmap->SetHandle(section);
      return true;
    } catch (const std::exception&) {
    }
  }
  DeleteObject(section);
  return false;
}

HRESULT TSampleGrabber::SampleCB(double, IMediaSample*) { return S_OK; }

// Holds lock_ for the whole handler call and catches whatever it throws, since no exception may
// cross the COM boundary into the grabber. The grabber is told S_OK even then.
HRESULT TSampleGrabber::BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) {
  try {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!onBuffer_) return S_OK;
    // A copy: OnBuffer may replace itself through SetOnBuffer while it runs.
    const TOnBuffer call = onBuffer_;
    call(this, SampleTime, pBuffer, BufferLen);
  } catch (...) {
    HandOver(std::current_exception());
  }
  return S_OK;
}

// Only the call that fills the empty slot posts a message, so a handler that throws on every
// sample cannot flood the queue.
void TSampleGrabber::HandOver(std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(errorLock_);
    if (pendingError_) return;
    pendingError_ = std::move(error);
  }
  // Posted, not sent: the streaming thread must not wait for the user-interface thread.
  PostMessage(window_, kErrorMessage, 0, 0);
}

void TSampleGrabber::WndProc(TMessage& message) {
  if (message.Msg != kErrorMessage) {
    message.Result = DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
    return;
  }
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(errorLock_);
    // Emptying the slot before the error is handled lets a later exception be stored and posted
    // while HandleException is still busy, and keeps the lock away from that call.
    error = std::exchange(pendingError_, nullptr);
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      Application->HandleException(this);
    }
  }
  message.Result = 0;
}
