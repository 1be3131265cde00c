// TLiveSource and TLiveStream: the base of the system's capture devices (the test-pattern
// camera, the tone microphone, V4L2 cameras and ALSA inputs). They behave as live sources:
// nothing is produced while paused (GetState answers VFW_S_CANT_CUE), and while running
// each stream delivers what its device captures, stamped with stream times; without a
// clock the stream time runs on the system's monotonic time from the moment the filter
// runs. Each stream is a capture pin: IKsPropertySet reports PIN_CATEGORY_CAPTURE, and
// IAMStreamConfig sets its format from the device's capabilities, which also make the
// types the pin offers at connection (the current format first); IAMDroppedFrames counts
// what was delivered and what was lost. The stream paces itself
// through the framework's PaceSample hook: it waits for running, then for its device.
// TClockedLiveStream is the stream of a synthetic device, paced by the stream time.
//
// Threads and locks: as TBCSource. The control thread changes state under FSourceLock;
// the stream thread waits for running (FRunning) and for its device on its request event
// or with a short time-out, so a command always ends the wait soon. The format of a
// stream changes only while the filter is stopped (no stream thread runs then), under the
// filter lock and FFormatLock, a leaf lock: the type queries of negotiation (called with
// the downstream filter's lock held) take only FFormatLock; the stream thread reads the
// descendant's copy of the format without a lock, as it runs only while that cannot
// change.
#pragma once

#include <atomic>
#include <mutex>

#include "Kinetra/BaseClass/Source.h"

namespace kinetra {

class TLiveSource : public TBCSource {
 public:
  TLiveSource(std::string name, IUnknown* unk, REFCLSID classId);

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // VFW_S_CANT_CUE while paused.
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;

  // Stream thread: the current stream time (clock time less the start time, or the
  // monotonic stopwatch without a clock).
  REFERENCE_TIME CurrentStreamTime();
  HANDLE RunningEvent() const { return FRunning.Handle(); }

 private:
  static REFERENCE_TIME MonotonicNow();

  TBCAMEvent FRunning{true};
  // Without a clock: monotonic time at which stream time 0 was.
  std::atomic<REFERENCE_TIME> FStopwatchBase{0};
  std::atomic<REFERENCE_TIME> FPausedAt{0};
};

// A capture device of the running system, named by the DevicePath value of its moniker's
// property bag, which binding the moniker hands to IPersistPropertyBag::Load: OpenDevice
// probes the device and gives the streams their capabilities. A filter whose device was
// not opened has no formats and cannot pause.
class TLiveDeviceSource : public TLiveSource, public IPersistPropertyBag {
 public:
  TBC_DELEGATING_UNKNOWN

  using TLiveSource::TLiveSource;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetClassID(CLSID* clsid) override { return TLiveSource::GetClassID(clsid); }

  // IPersistPropertyBag, control thread. Load reads DevicePath and opens the device
  // (under the filter lock, while stopped); a failure to open it is Load's result.
  HRESULT InitNew() override { return S_OK; }
  HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) override;

 protected:
  // Filter lock held, filter stopped: probe the device at `path` (UTF-8).
  virtual HRESULT OpenDevice(const std::string& path) = 0;
};

class TLiveStream : public TBCSourceStream, public IKsPropertySet, public IAMStreamConfig, public IAMDroppedFrames {
 public:
  TBC_DELEGATING_UNKNOWN

  TLiveStream(std::string objectName, HRESULT* hr, TLiveSource* source, std::u16string name);
  ~TLiveStream() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IKsPropertySet: AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY, read only.
  HRESULT Set(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData,
              DWORD propSize) override;
  HRESULT Get(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData, DWORD propSize,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* support) override;

  // Negotiation (FFormatLock only). Position 0 is the current format, then the offered
  // type of every capability. A type the device can deliver is accepted; the one set for
  // the connection becomes the current format (filter lock held).
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // At least the buffers and bytes BufferNeeds asks for.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IAMStreamConfig. SetFormat: while stopped only (VFW_E_NOT_STOPPED); a connected pin's
  // peer must accept the format, and the pin is reconnected with it.
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override;

  // IAMDroppedFrames, any thread: the samples since the filter last left stopped that
  // downstream took (not dropped) or refused, and those the device skipped (dropped); the
  // average size of those taken. The numbers of the dropped ones are not kept
  // (GetDroppedInfo: E_NOTIMPL).
  HRESULT GetNumDropped(LONG* dropped) override;
  HRESULT GetNumNotDropped(LONG* notDropped) override;
  HRESULT GetDroppedInfo(LONG size, LONG* array, LONG* copied) override;
  HRESULT GetAverageFrameSize(LONG* averageSize) override;

  // Control thread, filter lock held: the counts start afresh, then TBCSourceStream's.
  HRESULT Active() override;
  // Stream thread: TBCSourceStream's delivery, counted.
  HRESULT Deliver(IMediaSample* sample) override;
  // Stream thread: waits while the filter is not running (S_FALSE), then WaitForSample.
  HRESULT PaceSample() override;

 protected:
  // The device's capabilities. CapabilityCount and CapabilitySize (the size of the
  // capability record, VIDEO_ or AUDIO_STREAM_CONFIG_CAPS) may be called from any thread.
  virtual int CapabilityCount() = 0;
  virtual int CapabilitySize() = 0;
  // Capability `index` (in range): its media type into the empty record mt, and its
  // capability record into caps when caps is not null.
  virtual HRESULT GetCapability(int index, AM_MEDIA_TYPE* mt, BYTE* caps) = 0;
  // The type offered at connection for capability `index`; FFormatLock held. Base: the
  // capability's type.
  virtual HRESULT OfferedType(int index, AM_MEDIA_TYPE* mt) { return GetCapability(index, mt, nullptr); }
  // S_OK when the device can deliver `requested`; then, when canonical is not null, the
  // exact type it will deliver is put into that empty record. Any thread, no lock.
  virtual HRESULT ParseFormat(const AM_MEDIA_TYPE* requested, AM_MEDIA_TYPE* canonical) = 0;
  // The current format became `format` (a type ParseFormat made): FFormatLock held, the
  // filter stopped.
  virtual void FormatChanged(const AM_MEDIA_TYPE& format) = 0;
  // Buffers and bytes per buffer the current format needs. Filter lock held.
  virtual void BufferNeeds(LONG* buffers, LONG* bytes) = 0;
  // Stream thread, while running: S_OK when a sample is to be filled now, S_FALSE to look
  // for commands first (after waiting a little for the device).
  virtual HRESULT WaitForSample() = 0;
  // Stream thread: the filter is not running (PaceSample waits); a device may stop
  // capturing until WaitForSample is called again. Base: nothing.
  virtual void WaitingForRun() {}

  // Makes a type ParseFormat made the current format. Filter stopped (or under
  // construction).
  void SetCurrentFormat(const AM_MEDIA_TYPE& format);
  // Stream thread: the device skipped `count` samples.
  void CountSkipped(long long count) { FDropped += count; }

  TLiveSource* const FLiveSource;

 private:
  std::mutex FFormatLock;
  AM_MEDIA_TYPE FFormat{};  // owned; FFormatLock
  std::atomic<long long> FDelivered{0}, FDropped{0}, FDeliveredBytes{0};
};

// A synthetic device's stream: each sample is due when the stream time reaches its start;
// FillSampleData fills it (FillFrame) and stamps it with the times NextSampleTimes gave.
class TClockedLiveStream : public TLiveStream {
 public:
  using TLiveStream::TLiveStream;

  HRESULT FillSampleData(IMediaSample* sample) final;

 protected:
  // Waits (on the request handle, at most 100 ms) until the next sample's start.
  HRESULT WaitForSample() final;
  // Stream thread, while running: the stream times of the next sample, given the stream
  // time now; a stream that has fallen behind may skip ahead.
  virtual void NextSampleTimes(REFERENCE_TIME now, REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Stream thread: fill the sample's data and length (S_OK, else a failure).
  virtual HRESULT FillFrame(IMediaSample* sample) = 0;
  // Stream thread: the sample with the times NextSampleTimes gave has been filled.
  virtual void SampleDone() = 0;

 private:
  REFERENCE_TIME FStart = 0, FStop = 0;  // stream thread
};

// A PCM format of an audio capture device.
struct TPcmFormat {
  DWORD rate = 48000;
  WORD channels = 2;
  WORD bits = 16;
  bool operator==(const TPcmFormat&) const = default;
};
WAVEFORMATEX PcmWave(const TPcmFormat& format);
// The media type of the format into the empty record mt; false when out of memory.
bool MakePcmType(const TPcmFormat& format, AM_MEDIA_TYPE* mt);
// The PCM format a type names (whole bytes per sample, a matching block), not yet checked
// against a device.
bool ParsePcmType(const AM_MEDIA_TYPE* mt, TPcmFormat* format);

// The capability record of a video format of one frame size, neither cropped nor scaled.
VIDEO_STREAM_CONFIG_CAPS FixedSizeVideoCaps(SIZE size, REFERENCE_TIME minInterval, REFERENCE_TIME maxInterval,
                                            LONGLONG minBitsPerSecond, LONGLONG maxBitsPerSecond);

}  // namespace kinetra
