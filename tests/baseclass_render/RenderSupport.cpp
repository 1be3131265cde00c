/*
 * Drives filters under test by hand: time moves, samples flow and pins reconnect only when the
 * test calls for it. The clock keeps its pending advises under one mutex; Set signals and removes
 * those that are due, and WaitForPending lets a test block until a streaming thread has registered
 * its wait. The source pin negotiates a single media type and sends samples on the thread that
 * calls Push. The graph queues reconnection requests until its Reconnect overload without
 * arguments works through them.
 */
#include "RenderSupport.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/DSUtil/TimeArith.h"
#include "win32/Synch.h"

namespace kinetra::test {

// ---- ManualClock ------------------------------------------------------------------------

HRESULT ManualClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  std::lock_guard<std::mutex> lock(lock_);
  *time = now_;
  return S_OK;
}

HRESULT ManualClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  const REFERENCE_TIME due = base + stream;
  if (due <= 0 || due == MAX_TIME) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(lock_);
    *cookie = nextCookie_++;
    // An advise already due is signalled here and never becomes pending, so a later Unadvise with
    // its cookie returns S_FALSE. With now_ at 10000000, base 10000000 plus stream 0 fires at
    // once, while stream 1 is queued.
    if (due <= now_)
      SetEvent(reinterpret_cast<HANDLE>(event));
    else
      pending_.push_back({*cookie, due, event});
  }
  changed_.notify_all();
  return S_OK;
}

HRESULT ManualClock::Unadvise(DWORD_PTR cookie) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Advise& a) { return a.cookie == cookie; });
  // Also the answer for an advise that Set has already fired and removed.
  if (it == pending_.end()) return S_FALSE;
  pending_.erase(it);
  return S_OK;
}

void ManualClock::Set(REFERENCE_TIME time) {
  std::lock_guard<std::mutex> lock(lock_);
  now_ = time;
  // Erasing yields the next element, so the iterator advances only when an entry is kept. An
  // advise due exactly at the new time fires too.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due <= now_) {
      SetEvent(reinterpret_cast<HANDLE>(it->event));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

REFERENCE_TIME ManualClock::Now() {
  std::lock_guard<std::mutex> lock(lock_);
  return now_;
}

bool ManualClock::WaitForPending(size_t count) {
  std::unique_lock<std::mutex> lock(lock_);
  // The ten-second limit turns an advise that never comes into a false result instead of a hang.
  // Only additions notify, which is enough because the condition waits for the count to grow.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return pending_.size() >= count; });
}

size_t ManualClock::Pending() {
  std::lock_guard<std::mutex> lock(lock_);
  return pending_.size();
}

// ---- Types ------------------------------------------------------------------------------

OwnedType Rgb32Type(LONG width, LONG height, REFERENCE_TIME frameTime) {
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  // Four bytes a pixel: the default 4 x 4 picture takes 64 bytes.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 4);
  std::vector<BYTE> bytes(sizeof(vih));
  std::memcpy(bytes.data(), &vih, sizeof(vih));
  return OwnedType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, bytes);
}

// ---- TSourcePin -------------------------------------------------------------------------

TSourcePin::TSourcePin(TTestSource* filter, HRESULT* hr)
    : TBCBaseOutputPin("Test source pin", filter, filter->Lock(), hr, u"Out") {}

HRESULT TSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Seeking is looked up at query time, so a test must clear the flag before the interface is
  // asked for.
  if (riid == IID_IMediaSeeking && seekable) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TSourcePin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  return TBCMediaType{type.get()}.Equal(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TSourcePin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  CopyMediaType(mediaType, type.get());
  return S_OK;
}

HRESULT TSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Raises the request but never lowers it: with the defaults, 1 buffer of 8192 bytes becomes 2
  // buffers of 8192.
  request->cBuffers = std::max(request->cBuffers, buffers);
  request->cbBuffer = std::max(request->cbBuffer, bufferSize);
  request->cbAlign = std::max<LONG>(request->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT TSourcePin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!readOnly) return TBCBaseOutputPin::DecideAllocator(pin, allocator);
  // The read-only path uses this pin's own allocator, so a reference passed in is released before
  // the pointer is overwritten. On failure the new allocator is released as well and the caller
  // gets null.
  if (*allocator) (*allocator)->Release();
  *allocator = nullptr;
  HRESULT hr = InitAllocator(allocator);
  ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
  if (SUCCEEDED(hr)) hr = DecideBufferSize(*allocator, &request);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, TRUE);
  if (FAILED(hr) && *allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT TSourcePin::Push(REFERENCE_TIME start, REFERENCE_TIME stop, bool syncPoint, BYTE fill,
                         IMediaSample** delivered) {
  ComPtr<IMediaSample> sample;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // At most 64 bytes are filled and reported as data, even in a 4096-byte buffer.
  const LONG length = std::min<LONG>(64, sample->GetSize());
  std::memset(data, fill, static_cast<size_t>(length));
  sample->SetActualDataLength(length);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(syncPoint ? TRUE : FALSE);
  // Handed out before delivery, so the caller has the sample whatever Deliver returns. Until it is
  // released, its buffer cannot return to the allocator.
  if (delivered) sample.CopyTo(delivered);
  return Deliver(sample.Get());
}

HRESULT TSourcePin::GetCapabilities(DWORD* caps) {
  *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}
HRESULT TSourcePin::CheckCapabilities(DWORD* caps) {
  DWORD mine = 0;
  GetCapabilities(&mine);
  const DWORD asked = *caps;
  *caps &= mine;
  // S_OK if everything asked for is supported, S_FALSE if only part is, E_FAIL if nothing is.
  // Asking for absolute and backward seeking leaves absolute and gives S_FALSE.
  return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
}
HRESULT TSourcePin::IsFormatSupported(const GUID* format) {
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT TSourcePin::QueryPreferredFormat(GUID* format) {
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}
HRESULT TSourcePin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
HRESULT TSourcePin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }
HRESULT TSourcePin::SetTimeFormat(const GUID* format) {
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}
HRESULT TSourcePin::GetDuration(LONGLONG* d) {
  *d = duration;
  return S_OK;
}
HRESULT TSourcePin::GetStopPosition(LONGLONG* stop) {
  *stop = duration;
  return S_OK;
}
// Reports the position set by the last seek; Push does not advance it.
HRESULT TSourcePin::GetCurrentPosition(LONGLONG* current) {
  *current = position;
  return S_OK;
}
HRESULT TSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID*, LONGLONG source, const GUID*) {
  *target = source;
  return S_OK;
}
HRESULT TSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  // A call that leaves the current position alone causes no flush and is not counted as a seek.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) return S_OK;
  // A seek: whatever is downstream is thrown away first.
  DeliverBeginFlush();
  position = *current;
  ++seeks;
  DeliverEndFlush();
  return S_OK;
}
HRESULT TSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) *current = position;
  if (stop) *stop = duration;
  return S_OK;
}
HRESULT TSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = duration;
  return S_OK;
}
HRESULT TSourcePin::SetRate(double) { return S_OK; }
HRESULT TSourcePin::GetRate(double* rate) {
  *rate = 1.0;
  return S_OK;
}
HRESULT TSourcePin::GetPreroll(LONGLONG* preroll) {
  *preroll = 0;
  return S_OK;
}

TTestSource::TTestSource() : TBCBaseFilter("Test source", nullptr, new TBCCritSec, CLSID_TestFilter) {
  HRESULT hr = S_OK;
  // Created in the body because the pin's constructor asks the filter for its lock, which the base
  // class must already hold.
  pin_ = std::make_unique<TSourcePin>(this, &hr);
}

TTestSource::~TTestSource() = default;

// ---- ReconnectingGraph ------------------------------------------------------------------

ReconnectingGraph::ReconnectingGraph() = default;

HRESULT ReconnectingGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  const HRESULT hr = inner->AddFilter(filter, name);
  if (FAILED(hr)) return hr;
  // Joining again with this graph, after the inner one has accepted the filter, makes the filter
  // send its reconnection requests here.
  return filter->JoinFilterGraph(this, name);
}

HRESULT ReconnectingGraph::Reconnect(IPin* pin) {
  requests_.push_back(ComPtr<IPin>(pin));
  return S_OK;
}

HRESULT ReconnectingGraph::Reconnect() {
  std::vector<ComPtr<IPin>> requests;
  // Takes the whole queue first, so requests made while pins reconnect go into the emptied list
  // and wait for the next call, and the loop's list stays unchanged.
  requests.swap(requests_);
  for (const ComPtr<IPin>& pin : requests) {
    ComPtr<IPin> peer;
    // A pin that has lost its connection since the request is skipped, not treated as a failure.
    if (FAILED(pin->ConnectedTo(&peer))) continue;
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    // The request may name either end, but Connect has to be called on the output pin.
    IPin* out = dir == PINDIR_OUTPUT ? pin.Get() : peer.Get();
    IPin* in = dir == PINDIR_OUTPUT ? peer.Get() : pin.Get();
    // The type is copied while the pins are still connected, since disconnecting discards it. The
    // copy is freed before the result is tested, so the failure path does not leak it.
    AM_MEDIA_TYPE mt{};
    out->ConnectionMediaType(&mt);
    out->Disconnect();
    in->Disconnect();
    const HRESULT hr = out->Connect(in, &mt);
    FreeMediaType(&mt);
    // Stops at the first failure; the requests after it are dropped with the local list.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kinetra::test
