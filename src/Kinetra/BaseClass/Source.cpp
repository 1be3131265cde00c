/*
 * Runs push streams: a filter keeps a list of its output pins, and a worker thread per pin
 * produces and delivers samples. The control thread drives a stream by commands that each wait for
 * an answer: Active starts the thread and sends the first two, Inactive sends the last two and
 * joins. On the worker, ThreadProc answers commands and hands over to DoBufferProcessingLoop,
 * which polls for the next command between samples. Pins register themselves in their constructor
 * and leave in their destructor, so the list must outlive them.
 */
#include "Kinetra/BaseClass/Source.h"

#include <algorithm>
#include <string>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Evcode.h"

using kinetra::TBCAutoLock;

// ---- TBCSource ----------------------------------------------------------------------------

TBCSource::TBCSource(std::string name, IUnknown* unk, REFCLSID classId, HRESULT* hr)
    : TBCBaseFilter(std::move(name), unk, new TBCCritSec, classId, hr), FSourceLock(Lock()) {}

TBCSource::TBCSource(std::string name, IUnknown* unk, REFCLSID classId)
    : TBCBaseFilter(std::move(name), unk, new TBCCritSec, classId), FSourceLock(Lock()) {}

TBCSource::~TBCSource() {
  // Each stream removes itself from the list in its destructor.
  const std::vector<TBCSourceStream*> streams = FStreamList;
  // RemovePin erases from FStreamList during each delete, which would invalidate iterators into
  // it; hence the walk over a copy.
  for (auto it = streams.rbegin(); it != streams.rend(); ++it) delete *it;
  BCAssertFatal(FStreamCount == 0);
}

HRESULT TBCSource::AddPin(TBCSourceStream* stream) {
  TBCAutoLock lock(FSourceLock);
  FStreamList.push_back(stream);
  FStreamCount = static_cast<int>(FStreamList.size());
  return S_OK;
}

HRESULT TBCSource::RemovePin(TBCSourceStream* stream) {
  const auto it = std::find(FStreamList.begin(), FStreamList.end(), stream);
  if (it == FStreamList.end()) return S_FALSE;
  FStreamList.erase(it);
  if (FStreamList.empty()) FStreamList.shrink_to_fit();
  FStreamCount = static_cast<int>(FStreamList.size());
  return S_OK;
}

int TBCSource::GetPinCount() {
  TBCAutoLock lock(FSourceLock);
  return FStreamCount;
}

TBCBasePin* TBCSource::GetPin(int index) {
  TBCAutoLock lock(FSourceLock);
  if (index < 0 || index >= FStreamCount) return nullptr;
  return FStreamList[index];
}

int TBCSource::FindPinNumber(IPin* pin) {
  for (int i = 0; i < FStreamCount; ++i)
    if (static_cast<IPin*>(FStreamList[i]) == pin) return i;
  return -1;
}

namespace {

// The value of a text made only of decimal digits (at most 9, so it fits); false
// otherwise. Blanks, signs and prefixes make the id a name.
bool ParseStreamNumber(std::u16string_view id, int* number) {
  if (id.empty() || id.size() > 9) return false;
  int value = 0;
  for (char16_t c : id) {
    if (c < u'0' || c > u'9') return false;
    // The text "42" goes 0, 4, 42. Leading zeros are accepted, so "007" names the same stream as
    // "7".
    value = value * 10 + (c - u'0');
  }
  *number = value;
  return true;
}

}  // namespace

HRESULT TBCSource::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return E_POINTER;
  int number = 0;
  if (!ParseStreamNumber(id, &number)) return TBCBaseFilter::FindPin(id, pin);
  // Id "0" becomes index -1, which GetPin answers with null like a number past the last stream, so
  // both end as not found.
  TBCBasePin* stream = GetPin(number - 1);
  if (!stream) return VFW_E_NOT_FOUND;
  *pin = static_cast<IPin*>(stream);
  stream->AddRef();
  return S_OK;
}

// ---- TBCSourceStream ----------------------------------------------------------------------

TBCSourceStream::TBCSourceStream(std::string objectName, HRESULT* hr, TBCSource* source, std::u16string name)
    : TBCBaseOutputPin(std::move(objectName), source, source->FSourceLock, hr, std::move(name)),
      FWorker(std::make_unique<TBCAMThread>()),
      FSource(source) {
  // Dispatched when the thread runs, never during construction: the thread starts in
  // Active, after the stream is complete.
  FWorker->FThreadProc = [this] { return ThreadProc(); };
  const HRESULT added = FSource->AddPin(this);
  if (hr) *hr = added;
}

TBCSourceStream::~TBCSourceStream() { FSource->RemovePin(this); }

HRESULT TBCSourceStream::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  const int index = FSource->FindPinNumber(static_cast<IPin*>(this));
  if (index < 0) {
    *id = nullptr;
    return VFW_E_NOT_FOUND;
  }
  // Adding 1 here mirrors the subtraction in FindPin: the stream at index 0 gives "1", and FindPin
  // turns that back into index 0.
  const std::string digits = std::to_string(index + 1);
  return AMGetWideString(std::u16string(digits.begin(), digits.end()), id);
}

HRESULT TBCSourceStream::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  TBCAutoLock lock(FSource->FSourceLock);
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(mediaType);
}

HRESULT TBCSourceStream::GetMediaType(AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// Asks the descendant for its type at every check instead of keeping one; a failure to supply it
// counts as a mismatch.
HRESULT TBCSourceStream::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  TBCAutoLock lock(FSource->FSourceLock);
  AM_MEDIA_TYPE own{};
  TBCMediaType{&own}.InitMediaType();
  HRESULT hr = GetMediaType(&own);
  if (SUCCEEDED(hr)) hr = TBCMediaType{&own}.Equal(mediaType) ? S_OK : E_FAIL;
  else hr = E_FAIL;
  FreeMediaType(&own);
  return hr;
}

HRESULT TBCSourceStream::Active() {
  TBCAutoLock lock(FSource->FSourceLock);
  if (FFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = TBCBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  BCAssert(!FWorker->ThreadExists(), "stream thread already running");
  if (!FWorker->Create_()) {
    TBCBaseOutputPin::Inactive();
    return E_FAIL;
  }
  // Blocks until ThreadProc has run OnThreadCreate, whose failure comes back as the reply.
  hr = Init();
  if (FAILED(hr)) {
    // The thread has ended after OnThreadCreate failed: join it now, or the stale handle
    // would refuse every later start.
    FWorker->Close();
    TBCBaseOutputPin::Inactive();
    return hr;
  }
  return Pause();
}

HRESULT TBCSourceStream::Inactive() {
  TBCAutoLock lock(FSource->FSourceLock);
  if (!IsConnected()) return S_OK;
  // The decommit first: it releases a thread waiting for a buffer.
  HRESULT hr = TBCBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (FWorker->ThreadExists()) {
    // Stop must come before Exit_: the processing loop answers CMD_EXIT with E_UNEXPECTED and
    // keeps streaming, while CMD_STOP takes the thread back to ThreadProc, which accepts CMD_EXIT.
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit_();
    if (FAILED(hr)) return hr;
    FWorker->Close();
  }
  return S_OK;
}

// Only looks at a pending request: it stays posted until Reply, so ThreadProc can fetch it again
// with GetRequest.
bool TBCSourceStream::CheckRequest(TThreadCommand* command) {
  DWORD param = 0;
  if (!FWorker->CheckRequest(&param)) return false;
  if (command) *command = static_cast<TThreadCommand>(param);
  return true;
}

DWORD TBCSourceStream::ThreadProc() {
  for (;;) {
    const TThreadCommand command = GetRequest();
    if (command == CMD_INIT) break;
    // Answered even though refused, since the sender waits for a reply.
    FWorker->Reply(static_cast<DWORD>(E_UNEXPECTED));
  }
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    // The cleanup precedes the reply, so it is over when Active goes on to join the thread.
    OnThreadDestroy();
    FWorker->Reply(static_cast<DWORD>(hr));
    return 1;
  }
  FWorker->Reply(S_OK);

  for (;;) {
    const TThreadCommand command = GetRequest();
    switch (command) {
      case CMD_PAUSE:
      case CMD_RUN:
        // The reply goes out before the loop: the caller waits for it holding FSourceLock and
        // would otherwise be blocked for as long as the stream plays.
        FWorker->Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
      case CMD_EXIT:
        FWorker->Reply(S_OK);
        break;
      default:
        FWorker->Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
    // After CMD_STOP, or when the loop ended by itself, the thread stays and waits for the next
    // command.
    if (command == CMD_EXIT) break;
  }
  return FAILED(OnThreadDestroy()) ? 1 : 0;
}

HRESULT TBCSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  for (;;) {
    TThreadCommand command;
    if (CheckRequest(&command)) {
      if (command == CMD_STOP) return S_FALSE;  // answered by ThreadProc
      FWorker->Reply(static_cast<DWORD>(command == CMD_PAUSE || command == CMD_RUN ? S_OK : E_UNEXPECTED));
      continue;
    }
    if (PaceSample() != S_OK) continue;
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // The allocator is decommitted (a stop is coming) or short of buffers: wait a
      // moment for the command instead of spinning.
      WaitForSingleObject(FWorker->GetRequestHandle(), 1);
      continue;
    }
    hr = FillSampleData(sample);
    if (hr == S_OK) {
      hr = Deliver(sample);
      // Drops this loop's reference whatever Deliver returned.
      sample->Release();
      // S_FALSE: downstream is flushing (a seek); its samples are dropped and streaming
      // goes on. Any other result ends this loop without an end of stream.
      if (hr != S_OK && hr != S_FALSE) return S_OK;
      continue;
    }
    sample->Release();
    DeliverEndOfStream();
    // Any success code but S_OK gets here as a normal end, not just S_FALSE.
    if (SUCCEEDED(hr)) return S_OK;
    FFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
}
