// File Source (Async), CLSID_AsyncReader: a file read through IAsyncReader.
//
// The filter has one output pin of MEDIATYPE_Stream (subtype by the name's extension or
// the type Load was given; MEDIASUBTYPE_NULL when unknown). Downstream pulls bytes
// through the pin's IAsyncReader: Request queues a read into a sample whose start and
// stop times are the byte range times 10^7, WaitForNext hands filled samples back in
// order; SyncReadAligned and SyncRead read at once. Requests and aligned reads must be
// aligned (position, length and buffer) to the allocator's alignment. Reads reaching past
// the end read what there is and answer S_FALSE. Between BeginFlush and EndFlush new
// requests fail with VFW_E_WRONG_STATE and WaitForNext returns at once.
//
// Reads complete on the requesting thread (pread is quick on local files); WaitForNext
// may run on another thread than Request. Threads and locks: Load and GetCurFile hold the
// filter lock; the IAsyncReader methods may run on any thread and take only the reader
// lock (FReaderLock), never while a file is read.
//
// IPersistStream keeps the file in a saved graph: the file name (u32 count of UTF-16
// units, then the units) and the stream's major type and subtype (16 bytes each); loading
// opens that file as Load does.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "Kinetra/BaseClass/BaseFilter.h"
#include "Kinetra/BaseClass/BasePin.h"

namespace kinetra::filters {

class TFileSourceFilter;

// IPin and IAsyncReader both have BeginFlush and EndFlush: the pin side refuses them
// (an output pin takes no flush from downstream), the reader side flushes reads.
class TPullOutputPinBase : public TBCBasePin {
 public:
  using TBCBasePin::TBCBasePin;
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
};

struct TAsyncReaderFlush : IAsyncReader {
  HRESULT BeginFlush() final { return FlushReads(true); }
  HRESULT EndFlush() final { return FlushReads(false); }
  virtual HRESULT FlushReads(bool begin) = 0;
};

class TAsyncReaderPin final : public TPullOutputPinBase, public TAsyncReaderFlush {
 public:
  TBC_DELEGATING_UNKNOWN
  TAsyncReaderPin(TFileSourceFilter* filter, TBCCritSec* lock);
  ~TAsyncReaderPin() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The one type of the loaded file; the peer's proposal must match it (a null subtype
  // or format of the proposal is a wildcard).
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;

  // IAsyncReader
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT WaitForNext(DWORD millisecondsTimeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;
  // BeginFlush (begin) and EndFlush of the reader.
  HRESULT FlushReads(bool begin) override;

 private:
  struct Done {
    IMediaSample* sample;  // one reference, handed out by WaitForNext
    DWORD_PTR user;
    HRESULT result;
  };
  // The sample's byte range, checked against the alignment and its buffer.
  HRESULT RangeOf(IMediaSample* sample, LONGLONG* position, LONG* length);
  // Reads into sample and sets its data length.
  HRESULT ReadInto(IMediaSample* sample);

  TFileSourceFilter* const FSource;
  std::mutex FReaderLock;
  std::condition_variable FChanged;
  std::deque<Done> FDone;
  bool FFlushing = false;
  LONG FAlign = 1;
};

class TFileSourceFilter final : public TBCBaseFilter, public IFileSourceFilter, public IPersistStream {
 public:
  TBC_DELEGATING_UNKNOWN
  TFileSourceFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TFileSourceFilter() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? &FPin : nullptr; }

  // IFileSourceFilter. Load opens the file once (E_UNEXPECTED when one is loaded already);
  // a missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), and so does anything
  // but a regular file (a FIFO, a device), refused before it is opened.
  HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override;

  // IPersist (through the filter) and IPersistStream; Load and Save hold the filter lock.
  // A saved file that cannot be opened again is named on stderr.
  HRESULT GetClassID(CLSID* clsid) override { return TBCBaseFilter::GetClassID(clsid); }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

  // The open file (-1 before Load) and its size; fixed after Load.
  int Descriptor() const { return FFile; }
  LONGLONG FileSize() const { return FSize; }
  const AM_MEDIA_TYPE& StreamType() const { return FType; }

 private:
  TAsyncReaderPin FPin;
  int FFile = -1;
  LONGLONG FSize = 0;
  std::u16string FFileName;
  AM_MEDIA_TYPE FType{};
};

// The subtype of a stream by its file name's extension (MEDIASUBTYPE_NULL when unknown).
GUID StreamSubtypeForName(const std::u16string& fileName);

}  // namespace kinetra::filters
