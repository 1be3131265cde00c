// The line-21 caption decoders: CLSID_Line21Decoder, whose picture goes to an input of
// the Overlay Mixer, and CLSID_Line21Decoder2, whose picture goes to a stream of a
// mixing renderer; both on the same code (dshow/Line21.h). The input's byte pairs go
// through TLine21Caption; a picture (Line21Picture.h) is delivered only when what is
// shown changed, or for every sample with redraw-always.
//
// Threads and locks: the transform filter's locks, plus FStateLock (a leaf lock) over
// the caption memories and the settings. The streaming thread feeds the pairs under it
// and copies what it draws under it; IAMLine21Decoder takes it from any thread.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Kinetra/BaseClass/Transform.h"
#include "Line21Caption.h"
#include "Line21Picture.h"
#include "VideoInfoType.h"
#include "com/Unknown.h"
#include "dshow/Errors.h"
#include "dshow/Line21.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TCaptionMemory;
using kinetra::TLine21Caption;

// The picture size until SetOutputFormat changes it, and again after SetOutputFormat with null.
constexpr LONG kDefaultWidth = 320;
constexpr LONG kDefaultHeight = 240;

bool IsLine21Input(const AM_MEDIA_TYPE* mt) {
  return mt && mt->majortype == MEDIATYPE_AUXLine21Data &&
         (mt->subtype == MEDIASUBTYPE_Line21_BytePair || mt->subtype == MEDIASUBTYPE_Line21_GOPPacket);
}

BITMAPINFOHEADER OutputHeader(LONG width, LONG height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  // A negative height means top-down rows. CheckTransform compares against the same sign, so a
  // bottom-up type of the same size is refused.
  h.biHeight = -height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  // Example: 320 x 240 gives 307200 bytes. SetOutputFormat's limit of 4096 each way keeps the
  // product at 67108864, well inside a LONG.
  h.biSizeImage = static_cast<DWORD>(width * height * 4);
  return h;
}

// Input samples go through Receive, which feeds FCaption and decides whether a picture is due; if
// so, the base's Receive gets an output sample and calls Transform to draw it. The settings
// methods run on other threads and only store values and mark FDirty, so a change shows with the
// next media sample that carries data, not at once.
class TLine21DecoderFilter final : public TBCTransformFilter, public IAMLine21Decoder, public ILine21CaptionText {
 public:
  TBC_DELEGATING_UNKNOWN

  TLine21DecoderFilter(TBCClassFactory* factory, IUnknown* controller) : TBCTransformFilter(factory, controller) {}

  // Each interface is a separate base with its own vtable, so the cast must name the base that
  // matches riid.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMLine21Decoder) return GetInterface(static_cast<IAMLine21Decoder*>(this), ppv);
    if (riid == IID_ILine21CaptionText) return GetInterface(static_cast<ILine21CaptionText*>(this), ppv);
    return TBCTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- connections (filter lock held) ----

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) override {
    return IsLine21Input(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) override {
    if (!IsLine21Input(inType) || !outType || outType->majortype != MEDIATYPE_Video ||
        outType->subtype != MEDIASUBTYPE_ARGB32 || outType->formattype != FORMAT_VideoInfo ||
        outType->cbFormat < sizeof(VIDEOINFOHEADER) || !outType->pbFormat)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // The header may be read only after the checks above have proved that the format block exists
    // and is large enough.
    const BITMAPINFOHEADER& h = reinterpret_cast<const VIDEOINFOHEADER*>(outType->pbFormat)->bmiHeader;
    std::lock_guard<std::mutex> lock(FStateLock);
    // The size must be exactly the configured one, since Transform draws FWidth x FHeight whatever
    // the connected type says.
    return h.biWidth == FWidth && h.biHeight == -FHeight && h.biBitCount == 32 && h.biCompression == BI_RGB
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override {
    if (!mediaType) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // One type is offered, at position 0; this success code ends the enumeration.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER vih{};
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      vih.bmiHeader = OutputHeader(FWidth, FHeight);
    }
    // biHeight is negative here, so it is negated to give a rectangle with a positive bottom.
    vih.rcSource = vih.rcTarget = RECT{0, 0, vih.bmiHeader.biWidth, -vih.bmiHeader.biHeight};
    return kinetra::MakeVideoInfoType(MEDIASUBTYPE_ARGB32, vih, mediaType);
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    LONG size;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      // Must match the size Transform computes, which refuses a smaller sample.
      size = FWidth * FHeight * 4;
    }
    return SetBuffersAtLeast(allocator, request, 1, size);
  }

  // A run starts from an empty screen, which is sent with the first sample.
  HRESULT StartStreaming() override {
    std::lock_guard<std::mutex> lock(FStateLock);
    // Reset keeps the channel chosen by SetCurrentService, so a new run decodes the same service.
    FCaption.Reset();
    FDirty = true;
    return S_OK;
  }

  // ---- streaming (FcsReceive held) ----

  HRESULT Receive(IMediaSample* sample) override KINETRA_REQUIRES(FcsReceive) {
    // Samples of other streams hold no caption bytes and go to the base untouched.
    if (InputPin()->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return TBCTransformFilter::Receive(sample);
    BYTE* data = nullptr;
    // A sample without data is swallowed with S_OK, so the upstream filter keeps sending.
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const size_t length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
    // The connected subtype decides how the bytes are read: as packets with a header, or as bare
    // pairs.
    const bool gop = inType && inType->subtype == MEDIASUBTYPE_Line21_GOPPacket;
    bool draw;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      bool changed = false;
      if (gop) {
        // The |= does not short-circuit, so each pair reaches the decoder even after one has
        // already changed the screen.
        for (const auto& [first, second] : kinetra::GopPacketPairs(data, length))
          changed |= FCaption.Feed(first, second);
      } else {
        // An odd last byte has no partner and is ignored: a length of 5 feeds the pairs at 0 and
        // 2.
        for (size_t k = 0; k + 1 < length; k += 2) changed |= FCaption.Feed(data[k], data[k + 1]);
      }
      // FDirty gathers what the setters changed since the last sample. It is read and cleared
      // under the same lock, so a setter running just after this marks the next sample instead of
      // being lost.
      draw = changed || FDirty || FRedrawAlways;
      FDirty = false;
    }
    // The lock is released by now because Transform takes FStateLock again, and a std::mutex
    // locked twice by one thread would deadlock. Without a change nothing goes downstream, and
    // S_OK tells the source to carry on.
    return draw ? TBCTransformFilter::Receive(sample) : S_OK;
  }

  HRESULT Transform(IMediaSample*, IMediaSample* out) override {
    BYTE* dst = nullptr;
    if (FAILED(out->GetPointer(&dst)) || !dst) return E_UNEXPECTED;
    // Stays empty when the state is off or no service is chosen, so a blank picture is drawn and
    // replaces the captions sent before.
    TCaptionMemory shown{};
    bool opaque;
    COLORREF background;
    LONG width, height;
    {
      // Only the copy is made under the lock; drawing works on the copies, so callers of the
      // settings methods need not wait for it.
      std::lock_guard<std::mutex> lock(FStateLock);
      if (FState == AM_L21_CCSTATE_On && FService != AM_L21_CCSERVICE_None) shown = FCaption.Shown();
      opaque = FBackgroundMode == AM_L21_DRAWBGMODE_Opaque;
      background = FBackground;
      width = FWidth;
      height = FHeight;
    }
    const LONG size = width * height * 4;
    // Checked before drawing, since DrawCaptions gets only a pointer and the picture's dimensions,
    // not the sample's capacity.
    if (out->GetSize() < size) return E_UNEXPECTED;
    kinetra::DrawCaptions(shown, opaque, background, width, height, reinterpret_cast<uint32_t*>(dst));
    out->SetActualDataLength(size);
    // Each picture is drawn whole and depends on no earlier one.
    out->SetSyncPoint(TRUE);
    return S_OK;
  }

  // ---- IAMLine21Decoder ----

  HRESULT GetDecoderLevel(AM_LINE21_CCLEVEL* level) override {
    if (!level) return E_POINTER;
    *level = AM_L21_CCLEVEL_TC2;
    return S_OK;
  }

  HRESULT GetCurrentService(AM_LINE21_CCSERVICE* service) override {
    if (!service) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *service = FService;
    return S_OK;
  }

  HRESULT SetCurrentService(AM_LINE21_CCSERVICE service) override {
    // Mapped before the checks, so GetCurrentService later reports Caption1 for the default
    // channel.
    if (service == AM_L21_CCSERVICE_DefChannel) service = AM_L21_CCSERVICE_Caption1;
    if (service == AM_L21_CCSERVICE_Text1 || service == AM_L21_CCSERVICE_Text2 || service == AM_L21_CCSERVICE_XDS)
      return E_NOTIMPL;
    if (service != AM_L21_CCSERVICE_None && service != AM_L21_CCSERVICE_Caption1 &&
        service != AM_L21_CCSERVICE_Caption2)
      return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FStateLock);
    // SetChannel clears the memories, so it is skipped when the service stays the same and the
    // caption on screen survives. Choosing none leaves the decoder alone; coming back from none
    // starts with an empty screen.
    if (service != AM_L21_CCSERVICE_None && service != FService)
      FCaption.SetChannel(service == AM_L21_CCSERVICE_Caption2 ? 2 : 1);
    FService = service;
    FDirty = true;
    return S_OK;
  }

  HRESULT GetServiceState(AM_LINE21_CCSTATE* state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *state = FState;
    return S_OK;
  }

  HRESULT SetServiceState(AM_LINE21_CCSTATE state) override {
    if (state != AM_L21_CCSTATE_Off && state != AM_L21_CCSTATE_On) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FStateLock);
    // The decoder is fed while the state is off too, so switching on shows the caption as it
    // stands by then. Setting the same state again asks for no redraw.
    FDirty = FDirty || state != FState;
    FState = state;
    return S_OK;
  }

  HRESULT GetOutputFormat(LPBITMAPINFOHEADER header) override {
    if (!header) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *header = OutputHeader(FWidth, FHeight);
    return S_OK;
  }

  HRESULT SetOutputFormat(LPBITMAPINFO info) override {
    LONG width = kDefaultWidth, height = kDefaultHeight;
    if (info) {
      const BITMAPINFOHEADER& h = info->bmiHeader;
      // Either sign is accepted and only the row count is kept: 720 x -480 and 720 x 480 both give
      // 480 rows, delivered top-down.
      const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
      if (h.biBitCount != 32 || h.biWidth < 64 || h.biWidth > 4096 || rows < 48 || rows > 4096) return E_INVALIDARG;
      width = h.biWidth;
      height = rows;
    }
    // The filter lock comes first, as FStateLock is a leaf. It is held across the test and the
    // assignment because connecting runs under it, so the output cannot connect with the old size
    // in between.
    kinetra::TBCAutoLock filterLock(FcsFilter);
    if (GetPin(1)->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    std::lock_guard<std::mutex> lock(FStateLock);
    FWidth = width;
    FHeight = height;
    return S_OK;
  }

  HRESULT GetBackgroundColor(DWORD* color) override {
    if (!color) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *color = FBackground;
    return S_OK;
  }

  HRESULT SetBackgroundColor(DWORD color) override {
    std::lock_guard<std::mutex> lock(FStateLock);
    // Compared after masking, as stored: 0xFF102030 counts as 0x102030, so a difference in the top
    // byte alone causes no redraw.
    FDirty = FDirty || (color & 0xFFFFFF) != FBackground;
    FBackground = color & 0xFFFFFF;
    return S_OK;
  }

  HRESULT GetRedrawAlways(BOOL* option) override {
    if (!option) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *option = FRedrawAlways ? TRUE : FALSE;
    return S_OK;
  }

  HRESULT SetRedrawAlways(BOOL option) override {
    std::lock_guard<std::mutex> lock(FStateLock);
    // Needs no FDirty, since Receive tests this flag itself for each sample.
    FRedrawAlways = option != FALSE;
    return S_OK;
  }

  HRESULT GetDrawBackgroundMode(AM_LINE21_DRAWBGMODE* mode) override {
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(FStateLock);
    *mode = FBackgroundMode;
    return S_OK;
  }

  HRESULT SetDrawBackgroundMode(AM_LINE21_DRAWBGMODE mode) override {
    if (mode != AM_L21_DRAWBGMODE_Opaque && mode != AM_L21_DRAWBGMODE_Transparent) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FStateLock);
    FDirty = FDirty || mode != FBackgroundMode;
    FBackgroundMode = mode;
    return S_OK;
  }

  // ---- ILine21CaptionText ----

  HRESULT GetShownRow(LONG row, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    // Tested on the LONG, before the cast to int, and after *text was set to null, so a refused
    // call leaves no stray pointer.
    if (row < 1 || row > kinetra::kCaptionRows) return E_INVALIDARG;
    std::u16string shown;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      // Reads the decoder's shown memory whatever the service state, so the text is available
      // while drawing is switched off.
      shown = FCaption.RowText(static_cast<int>(row));
    }
    *text = SysAllocStringLen(shown.c_str(), static_cast<UINT>(shown.size()));
    // An empty row still gives a zero-length string, so null here can only mean that memory ran
    // out. The caller frees the string with SysFreeString.
    return *text ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetCaptionStyle(AM_LINE21_CCSTYLE* style) override {
    if (!style) return E_POINTER;
    // Reports none after a reset until the stream sends a style command.
    std::lock_guard<std::mutex> lock(FStateLock);
    *style = FCaption.Style();
    return S_OK;
  }

 private:
  // Guards the members below. Nothing that takes another lock, or this one again, may be called
  // while it is held.
  std::mutex FStateLock;
  TLine21Caption FCaption;
  // Starts true so that the first sample delivers a picture even if it changes no caption.
  bool FDirty = true;
  AM_LINE21_CCSERVICE FService = AM_L21_CCSERVICE_Caption1;
  AM_LINE21_CCSTATE FState = AM_L21_CCSTATE_On;
  AM_LINE21_DRAWBGMODE FBackgroundMode = AM_L21_DRAWBGMODE_Opaque;
  // The low 24 bits only; SetBackgroundColor masks the rest.
  COLORREF FBackground = 0;
  bool FRedrawAlways = false;
  LONG FWidth = kDefaultWidth;
  LONG FHeight = kDefaultHeight;
};

// The same two subtypes as IsLine21Input accepts; keep both in step, or the filter is registered
// for types it refuses.
const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_BytePair},
                                   {&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_GOPPacket}};
const REGPINTYPES kOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_ARGB32};
// The type counts, 2 and 1, must match the arrays they point to. The output pin comes second,
// matching GetPin(1) in SetOutputFormat.
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kInputTypes},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kOutputType},
};

// Intelligent connection of a caption stream tries the decoder for the mixing renderers
// first, then the classic one.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TLine21DecoderFilter>, "Line 21 Decoder", CLSID_Line21Decoder,
                        CLSID_LegacyAmFilterCategory, MERIT_NORMAL - 1, 2, kPins);
// Creates the same class as kFactory, so the two differ in name, CLSID and merit alone; the higher
// merit is what puts this one first.
const TBCClassFactory* const kFactory2 =
    new TBCClassFactory(CreateFromFactory<TLine21DecoderFilter>, "Line 21 Decoder 2", CLSID_Line21Decoder2,
                        CLSID_LegacyAmFilterCategory, MERIT_NORMAL, 2, kPins);

}  // namespace
