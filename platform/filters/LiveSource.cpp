/*
 * Implements the state handling, format negotiation and sample pacing that live capture filters
 * share. Run sets an event that releases the stream thread: PaceSample then lets WaitForSample
 * decide when a sample is due, and Deliver counts what became of it. Formats from the control side
 * or from a connection pass through ParseFormat, and only the canonical type it makes is stored as
 * the current format. The stopwatch values and the counters are atomics because the control and
 * stream threads share them. The functions at the end convert PCM formats to and from media types
 * and fill video capability records.
 */
#include "LiveSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"
#include "com/Variant.h"
#include "win32/Unicode.h"

namespace kinetra {

TLiveSource::TLiveSource(std::string name, IUnknown* unk, REFCLSID classId)
    : TBCSource(std::move(name), unk, classId) {}

REFERENCE_TIME TLiveSource::MonotonicNow() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // REFERENCE_TIME counts units of 100 ns, hence the division of the nanoseconds.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

HRESULT TLiveSource::Stop() {
  TBCAutoLock lock(FSourceLock);
  FRunning.Reset();
  // Forgetting the paused position makes the stopwatch start from 0 at the next Run.
  FPausedAt = 0;
  return TBCSource::Stop();
}

HRESULT TLiveSource::Pause() {
  TBCAutoLock lock(FSourceLock);
  // Only a running filter has a moving stopwatch to freeze. After 3 s of running FPausedAt becomes
  // 30,000,000, and Run subtracts it from the current time so that stream time resumes at 3 s. A
  // second Pause leaves the saved value alone.
  if (FState == State_Running) {
    FPausedAt = MonotonicNow() - FStopwatchBase;
    FRunning.Reset();
  }
  return TBCSource::Pause();
}

HRESULT TLiveSource::Run(REFERENCE_TIME start) {
  TBCAutoLock lock(FSourceLock);
  const HRESULT hr = TBCSource::Run(start);
  if (FAILED(hr)) return hr;
  // The base is set before the event, so a stream thread woken by the event already reads the new
  // stopwatch. If the base class fails to run, neither is touched.
  FStopwatchBase = MonotonicNow() - FPausedAt;
  FRunning.SetEv();
  return hr;
}

HRESULT TLiveSource::GetState(DWORD timeout, FILTER_STATE* state) {
  const HRESULT hr = TBCSource::GetState(timeout, state);
  if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
  return hr;
}

REFERENCE_TIME TLiveSource::CurrentStreamTime() {
  REFERENCE_TIME now = 0;
  // The stopwatch is used only when StreamTime fails, as it does without a clock.
  if (SUCCEEDED(StreamTime(&now))) return now;
  return MonotonicNow() - FStopwatchBase;
}

HRESULT TLiveDeviceSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
  return TLiveSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TLiveDeviceSource::Load(IPropertyBag* bag, IErrorLog*) {
  if (!bag) return E_POINTER;
  VARIANT path;
  VariantInit(&path);
  HRESULT hr = bag->Read(u"DevicePath", &path, nullptr);
  // A value that was read but is not a string is turned into a failure here, before bstrVal is
  // used.
  if (SUCCEEDED(hr) && (path.vt != VT_BSTR || !path.bstrVal)) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) {
    // The state is tested and the device opened under one hold of the lock, so the filter cannot
    // leave the stopped state in between.
    TBCAutoLock lock(FSourceLock);
    hr = FState == State_Stopped ? OpenDevice(Utf16ToUtf8(path.bstrVal)) : VFW_E_NOT_STOPPED;
  }
  // Reached on success and failure alike, so a string returned by the bag is released on both
  // paths.
  VariantClear(&path);
  return hr;
}

HRESULT TLiveDeviceSource::Save(IPropertyBag*, BOOL, BOOL) { return E_NOTIMPL; }

TLiveStream::TLiveStream(std::string objectName, HRESULT* hr, TLiveSource* source, std::u16string name)
    : TBCSourceStream(std::move(objectName), hr, source, std::move(name)), FLiveSource(source) {}

TLiveStream::~TLiveStream() { FreeMediaType(&FFormat); }

HRESULT TLiveStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  return TBCSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TLiveStream::Set(REFGUID propSet, DWORD, void*, DWORD, void*, DWORD) {
  // The pin property set is known but read only, which is a different answer from a set the pin
  // does not know.
  return propSet == AMPROPSETID_Pin ? E_NOTIMPL : E_PROP_SET_UNSUPPORTED;
}

HRESULT TLiveStream::Get(REFGUID propSet, DWORD id, void*, DWORD, void* propData, DWORD propSize, DWORD* returned) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!propData && !returned) return E_POINTER;
  // The needed size is reported before the buffer is looked at, so a caller may pass a null
  // propData to ask for the size alone, and also learns it when its buffer is too small.
  if (returned) *returned = sizeof(GUID);
  if (!propData) return S_OK;
  if (propSize < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(propData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
  return S_OK;
}

HRESULT TLiveStream::QuerySupported(REFGUID propSet, DWORD id, DWORD* support) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT TLiveStream::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // Position 0 is the current format, so capabilities are shifted by one: with 3 of them,
  // positions 0 to 3 are valid and 4 ends the list.
  if (position > CapabilityCount()) return VFW_S_NO_MORE_ITEMS;
  std::lock_guard<std::mutex> lock(FFormatLock);
  if (position > 0) {
    *mediaType = AM_MEDIA_TYPE{};
    return OfferedType(position - 1, mediaType);
  }
  // A null major type marks that no current format has been set yet.
  if (FFormat.majortype == GUID_NULL) return E_UNEXPECTED;
  CopyMediaType(mediaType, &FFormat);
  // A format block whose size differs from the original means that the copy could not be
  // allocated.
  return mediaType->cbFormat == FFormat.cbFormat ? S_OK : E_OUTOFMEMORY;
}

HRESULT TLiveStream::GetMediaType(AM_MEDIA_TYPE* mediaType) { return GetMediaType(0, mediaType); }

HRESULT TLiveStream::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  return ParseFormat(mediaType, nullptr) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TLiveStream::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
  AM_MEDIA_TYPE format{};
  if (ParseFormat(mediaType, &format) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // The base class gets the type as requested, while the canonical form becomes the current
  // format, and only once the base class has succeeded.
  const HRESULT hr = TBCSourceStream::SetMediaType(mediaType);
  if (SUCCEEDED(hr)) SetCurrentFormat(format);
  FreeMediaType(&format);
  return hr;
}

HRESULT TLiveStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  LONG buffers = 1;
  LONG bytes = 1;
  BufferNeeds(&buffers, &bytes);
  // The request is only ever raised, so larger wishes already in it survive.
  request->cBuffers = std::max(request->cBuffers, buffers);
  request->cbBuffer = std::max(request->cbBuffer, bytes);
  request->cbAlign = std::max<LONG>(request->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than requested. The result is held against the bytes
  // this stream needs, not against a larger request.
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

void TLiveStream::SetCurrentFormat(const AM_MEDIA_TYPE& format) {
  std::lock_guard<std::mutex> lock(FFormatLock);
  FreeMediaType(&FFormat);
  CopyMediaType(&FFormat, &format);
  // FFormatLock is still held and is not recursive, so an override of FormatChanged must not call
  // GetMediaType, GetFormat or SetCurrentFormat.
  FormatChanged(FFormat);
}

HRESULT TLiveStream::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  TBCAutoLock lock(FLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  AM_MEDIA_TYPE format{};
  if (ParseFormat(pmt, &format) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  HRESULT hr = S_OK;
  // The peer is asked before anything changes, so a refusal leaves the current format as it was.
  if (IsConnected() && FConnected->QueryAccept(&format) != S_OK) hr = VFW_E_INVALIDMEDIATYPE;
  if (SUCCEEDED(hr)) {
    SetCurrentFormat(format);
    // Reconnecting comes after the format is stored, because negotiation offers the current format
    // at position 0.
    if (IsConnected()) hr = FFilter->ReconnectPin(this, &format);
  }
  FreeMediaType(&format);
  return hr;
}

HRESULT TLiveStream::GetFormat(AM_MEDIA_TYPE** pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard<std::mutex> lock(FFormatLock);
  *pmt = FFormat.majortype == GUID_NULL ? nullptr : CreateMediaType(&FFormat);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT TLiveStream::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = CapabilityCount();
  *size = CapabilitySize();
  return S_OK;
}

HRESULT TLiveStream::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
  if (!pmt || !caps) return E_POINTER;
  *pmt = nullptr;
  // An index out of range is not an error code: the caller gets S_FALSE and a null type.
  if (index < 0 || index >= CapabilityCount()) return S_FALSE;
  AM_MEDIA_TYPE type{};
  const HRESULT hr = GetCapability(index, &type, caps);
  if (FAILED(hr)) return hr;
  *pmt = CreateMediaType(&type);
  // The caller receives its own allocated copy, so the format block of the local record is freed
  // here.
  FreeMediaType(&type);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The counters have 64 bits but the interface returns a LONG: 3,000,000,000 is reported as
// 2,147,483,647 instead of wrapping to a negative number.
LONG Saturated(long long value) { return static_cast<LONG>(std::min<long long>(value, 0x7FFFFFFF)); }

}  // namespace

HRESULT TLiveStream::GetNumDropped(LONG* dropped) {
  if (!dropped) return E_POINTER;
  *dropped = Saturated(FDropped);
  return S_OK;
}

HRESULT TLiveStream::GetNumNotDropped(LONG* notDropped) {
  if (!notDropped) return E_POINTER;
  *notDropped = Saturated(FDelivered);
  return S_OK;
}

HRESULT TLiveStream::GetDroppedInfo(LONG, LONG*, LONG* copied) {
  if (copied) *copied = 0;
  return E_NOTIMPL;
}

HRESULT TLiveStream::GetAverageFrameSize(LONG* averageSize) {
  if (!averageSize) return E_POINTER;
  // Read once, so that the test for zero and the division use the same value while the stream
  // thread goes on counting.
  const long long delivered = FDelivered;
  *averageSize = delivered ? Saturated(FDeliveredBytes / delivered) : 0;
  return S_OK;
}

HRESULT TLiveStream::Active() {
  TBCAutoLock lock(FLock);
  // The counts are cleared only while the filter is not yet active, so activating the pin in an
  // already active filter keeps them.
  if (!FFilter->IsActive()) {
    FDelivered = 0;
    FDropped = 0;
    FDeliveredBytes = 0;
  }
  return TBCSourceStream::Active();
}

HRESULT TLiveStream::Deliver(IMediaSample* sample) {
  // The size is read before the sample is handed over, so it is the length this stream filled in.
  const LONG bytes = sample ? sample->GetActualDataLength() : 0;
  const HRESULT hr = TBCSourceStream::Deliver(sample);
  // Only S_OK counts as delivered; S_FALSE, though a success code, counts as dropped.
  if (hr == S_OK) {
    ++FDelivered;
    FDeliveredBytes += bytes;
  } else {
    ++FDropped;
  }
  return hr;
}

HRESULT TLiveStream::PaceSample() {
  const HANDLE running = FLiveSource->RunningEvent();
  if (WaitForSingleObject(running, 0) == WAIT_OBJECT_0) return WaitForSample();
  WaitingForRun();
  // The request handle is in the set so that a command can wake the thread while the filter is
  // paused. The wait has no time limit, and either handle leads to S_FALSE; once running, the next
  // call passes the test above and reaches WaitForSample.
  const HANDLE handles[2] = {FWorker->GetRequestHandle(), running};
  WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  return S_FALSE;
}

HRESULT TClockedLiveStream::WaitForSample() {
  const REFERENCE_TIME now = FLiveSource->CurrentStreamTime();
  // Asked again on each pass, so possibly many times for one sample. An override should therefore
  // advance to the next sample in SampleDone, not here.
  NextSampleTimes(now, &FStart, &FStop);
  if (now >= FStart) return S_OK;
  // Whole milliseconds, at least one, at most 100: the state or the clock may change.
  const REFERENCE_TIME ms = std::clamp<REFERENCE_TIME>((FStart - now + 9999) / 10000, 1, 100);
  // Rounding up avoids waking just short of the start: 166,667 units left give 17 ms. A longer
  // wait is cut to 100 ms and continued by later calls, and a request ends it early.
  WaitForSingleObject(FWorker->GetRequestHandle(), static_cast<DWORD>(ms));
  return S_FALSE;
}

HRESULT TClockedLiveStream::FillSampleData(IMediaSample* sample) {
  const HRESULT hr = FillFrame(sample);
  // A success code other than S_OK becomes E_UNEXPECTED. In both cases the sample is not stamped
  // and SampleDone is not called, so the stream does not move on.
  if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
  sample->SetTime(&FStart, &FStop);
  SampleDone();
  return S_OK;
}

WAVEFORMATEX PcmWave(const TPcmFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.rate;
  w.wBitsPerSample = f.bits;
  // For 2 channels of 16 bits a block is 4 bytes, which at 48,000 Hz makes 192,000 bytes per
  // second.
  w.nBlockAlign = static_cast<WORD>(f.channels * f.bits / 8);
  w.nAvgBytesPerSec = f.rate * w.nBlockAlign;
  return w;
}

bool MakePcmType(const TPcmFormat& f, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  const WAVEFORMATEX wave = PcmWave(f);
  return SUCCEEDED(CreateAudioMediaType(&wave, mt, true));
}

bool ParsePcmType(const AM_MEDIA_TYPE* mt, TPcmFormat* out) {
  // The order matters: the null test comes before the fields are read, and the size and pointer of
  // the block are checked before it is copied below.
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
      mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
    return false;
  WAVEFORMATEX w;
  std::memcpy(&w, mt->pbFormat, sizeof w);
  // Samples must fill whole bytes and the block must match them exactly: 12 bits is refused, and
  // 24-bit stereo needs a block of 6.
  if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels == 0 || w.wBitsPerSample == 0 || w.wBitsPerSample % 8 != 0 ||
      w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8)
    return false;
  *out = TPcmFormat{w.nSamplesPerSec, w.nChannels, w.wBitsPerSample};
  return true;
}

VIDEO_STREAM_CONFIG_CAPS FixedSizeVideoCaps(SIZE size, REFERENCE_TIME minInterval, REFERENCE_TIME maxInterval,
                                            LONGLONG minBitsPerSecond, LONGLONG maxBitsPerSecond) {
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  c.InputSize = size;
  // Equal minimum and maximum sizes, here and for the output below, tell the caller that the frame
  // size is fixed.
  c.MinCroppingSize = c.MaxCroppingSize = c.InputSize;
  c.CropGranularityX = c.CropGranularityY = 1;
  c.CropAlignX = c.CropAlignY = 1;
  c.MinOutputSize = c.MaxOutputSize = c.InputSize;
  c.OutputGranularityX = c.OutputGranularityY = 1;
  c.MinFrameInterval = minInterval;
  c.MaxFrameInterval = maxInterval;
  // The record's fields are LONG, so high rates are capped: 1920 x 1080 at 32 bits and 60 frames
  // per second is 3,981,312,000 bits and is stored as 2,147,483,647.
  c.MinBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, minBitsPerSecond));
  c.MaxBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, maxBitsPerSecond));
  return c;
}

}  // namespace kinetra
