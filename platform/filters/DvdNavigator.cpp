/*
 * Plays a DVD-Video volume as a source filter: libdvdnav walks the disc, libavformat's MPEG
 * demuxer splits its blocks, and the output pins hand on video, audio and subpictures. One reader
 * thread pulls blocks through ReadBlocks, and RouteDemuxedPacket times each packet and puts it in
 * a pin's queue, which a delivery thread for each connected pin empties. Commands move libdvdnav
 * at once, then set FRestart, so that the reader ends its run, flushes the pins and demuxes afresh
 * from the new position. FNavLock guards libdvdnav and the navigation state, FQueueLock the
 * queues; where both are held, FNavLock is taken first. Events met while reading wait with their
 * byte position until the demuxer gets there.
 */
#include "filters/DvdNavigator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

// libdvdnav's names live apart: some of its enumerators have the platform's DVD names.
namespace dvdlib {
extern "C" {
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}
}  // namespace dvdlib
using namespace dvdlib;

#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/Control.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "filters/FFmpegLog.h"
#include "win32/Log.h"
#include "win32/Unicode.h"

namespace kinetra::filters {
namespace {

// The navigator's own messages; libdvdnav's and libdvdread's are seen only when asked for
// (they call every folder volume "not a DVD-ROM device"), as the navigator reports the
// failures that matter itself.
const LogCategory kLog("dvdnavigator");
const LogCategory kLibraryLog("libdvdnav", LogLevel::None);
// One DVD sector of 2048 bytes, the unit in which libdvdnav hands out data and in which ReadBlocks
// fills the demuxer's buffer.
constexpr int kBlock = DVD_VIDEO_LB_LEN;
// The reader waits while every pin holds this many packets, or all hold this many bytes.
constexpr size_t kQueuePackets = 16;
// 8 MiB, summed over the connected pins that have not failed; it bounds the memory used when one
// stream has no data for long while another piles up.
constexpr size_t kQueueBytes = 8 << 20;

// Formats into a fixed buffer, so a message longer than 511 characters is cut. A level outside 0
// to 3 is logged as debug rather than used as an index.
void RouteLog(void*, int level, const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  // Both libraries number their levels info, error, warning, debug.
  constexpr LogLevel kLevels[] = {LogLevel::Info, LogLevel::Error, LogLevel::Warning, LogLevel::Debug};
  LogText(kLibraryLog, level >= 0 && level < 4 ? kLevels[level] : LogLevel::Debug, text);
}
// Each library has its own enumeration type for the level, hence two callbacks of the same body;
// both end in RouteLog with the level as a number.
void RouteNavLog(void* p, dvdnav_logger_level_t level, const char* format, va_list args) {
  RouteLog(p, static_cast<int>(level), format, args);
}
void RouteReadLog(void* p, dvd_logger_level_t level, const char* format, va_list args) {
  RouteLog(p, static_cast<int>(level), format, args);
}
const dvdnav_logger_cb kNavLogger = {RouteNavLog};
const dvd_logger_cb kReadLogger = {RouteReadLog};

// DVD times count 90000 ticks a second, reference times 10000000 units, which reduces to 1000/9.
// One second, 90000 ticks, gives 10000000; one picture at 25/s, 3600 ticks, gives 400000. The
// remainder is cut off.
REFERENCE_TIME TicksToRef(int64_t ticks) { return ticks * 1000 / 9; }

// Counts whole frames first and takes the time fields from that count. 3725.5 s (335295000 ticks)
// at 25/s is frame 93137, so 3725 whole seconds and frame 12: 1:02:05:12. At 30 the count is of 30
// frames in each second, not 29.97.
DVD_HMSF_TIMECODE ToHmsf(int64_t ticks, int fps) {
  const int64_t frames = ticks * fps / 90000;
  return DVD_HMSF_TIMECODE{static_cast<BYTE>(frames / fps / 3600), static_cast<BYTE>(frames / fps / 60 % 60),
                           static_cast<BYTE>(frames / fps % 60), static_cast<BYTE>(frames % fps)};
}
// The inverse of ToHmsf, to the frame: 1:02:05:12 at 25/s is 3725 * 90000 + 12 * 3600 = 335293200
// ticks, which ToHmsf turns back into the same code.
int64_t FromHmsf(const DVD_HMSF_TIMECODE& t, int fps) {
  return ((int64_t{t.bHours} * 3600 + t.bMinutes * 60 + t.bSeconds) * 90000) + int64_t{t.bFrames} * 90000 / fps;
}
// The packed DVD time code of EC_DVD_CURRENT_TIME: digit nibbles from the hours' units
// down, the frames' tens in two bits and the frame-rate code (1: 25/s, 3: 30/s) in two.
LONG PackTimeCode(const DVD_HMSF_TIMECODE& t, int fps) {
  // 1:02:05:12 at 25/s packs to 0x10205025: hours 1 and 0, minutes 2 and 0, seconds 5 and 0, frame
  // units 2, then frame tens 1 shifted by two (4) with the rate code 1.
  const uint32_t v = uint32_t(t.bHours % 10) << 28 | uint32_t(t.bHours / 10 % 10) << 24 |
                     uint32_t(t.bMinutes % 10) << 20 | uint32_t(t.bMinutes / 10) << 16 |
                     uint32_t(t.bSeconds % 10) << 12 | uint32_t(t.bSeconds / 10) << 8 |
                     uint32_t(t.bFrames % 10) << 4 | uint32_t(t.bFrames / 10 & 3) << 2 | (fps == 25 ? 1u : 3u);
  return static_cast<LONG>(v);
}
// Copies the four bytes as they lie in memory, hours first. On a little-endian machine the hours
// are the low byte: 1:02:05:12 becomes 0x0C050201. This is a different layout from PackTimeCode's,
// and each goes with its own event.
LONG PackHmsf(const DVD_HMSF_TIMECODE& t) {
  uint32_t v = 0;
  std::memcpy(&v, &t, sizeof v);
  return static_cast<LONG>(v);
}

// A language code of two letters ('e','n') as the locale identifier of that language.
LCID LcidOfLanguage(uint16_t code) {
  // Zero and all ones both stand for "no language given", and give the identifier 0.
  if (code == 0 || code == 0xFFFF) return 0;
  // The first letter is in the high byte: 0x656E becomes 'e' (0x65) and 'n' (0x6E), so the locale
  // name is "en".
  const char name[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF), 0};
  const char16_t wide[3] = {static_cast<char16_t>(name[0]), static_cast<char16_t>(name[1]), 0};
  return LocaleNameToLCID(wide, 0);
}

// The volume's first title set: the types of its streams, and the disc id.
struct VolumeInfo {
  // The video and audio types own a format block from CoTaskMemAlloc. Whoever has the struct
  // filled must free them with FreeMediaTypeContents or pass them to a pin, whose destructor does
  // it. The subpicture type has no block.
  AM_MEDIA_TYPE video{}, audio{}, subpicture{};
  bool hasAudio = false, hasSubpicture = false;
  std::vector<TDvdAudioFormat> audioFormats;
  ULONGLONG discId = 0;
};

// Reads the volume through a libdvdread handle of its own, closed again before returning. Every
// failing return comes before a format block is allocated, so the types are still empty after
// false; after true the caller owns them.
bool ReadVolumeInfo(const std::string& path, VolumeInfo* info) {
  // A path that does not exist fails here: libdvdread leaks its context for one.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  dvd_reader_t* dvd = DVDOpen2(nullptr, &kReadLogger, path.c_str());
  if (!dvd) return false;
  unsigned char id[16] = {};
  // The disc id is 16 bytes, of which the first 8 are kept. If it cannot be computed, discId stays
  // 0 and the volume is still accepted.
  if (DVDDiscID(dvd, id) == 0) std::memcpy(&info->discId, id, sizeof info->discId);
  // Title set 1 is the first with titles, since number 0 is the video manager. The pins' types
  // come from it alone, though the disc may hold more title sets.
  ifo_handle_t* ifo = ifoOpen(dvd, 1);
  if (!ifo || !ifo->vtsi_mat) {
    if (ifo) ifoClose(ifo);
    DVDClose(dvd);
    return false;
  }
  const video_attr_t& v = ifo->vtsi_mat->vts_video_attr;
  // The attributes' size, unless the video's own header says otherwise (below).
  const bool pal = v.video_format == 1;
  // Size code 3 is the one with half height: 352x288 for PAL and 352x240 for NTSC. Codes 0, 1 and
  // 2 are 720, 704 and 352 wide at full height.
  const LONG height = v.picture_size == 3 ? (pal ? 288 : 240) : (pal ? 576 : 480);
  const LONG width = v.picture_size == 0 ? 720 : v.picture_size == 1 ? 704 : 352;
  auto* vih = static_cast<VIDEOINFOHEADER2*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER2)));
  *vih = VIDEOINFOHEADER2{};
  // The time of one picture in 100 ns units: 400000 for 25 a second, 333667 for 29.97.
  vih->AvgTimePerFrame = pal ? 400000 : 333667;
  // Aspect code 3 is 16:9; any other code is taken as 4:3.
  vih->dwPictAspectRatioX = v.display_aspect_ratio == 3 ? 16 : 4;
  vih->dwPictAspectRatioY = v.display_aspect_ratio == 3 ? 9 : 3;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  info->video.majortype = MEDIATYPE_Video;
  info->video.subtype = v.mpeg_version == 0 ? MEDIASUBTYPE_MPEG1Payload : MEDIASUBTYPE_MPEG2_VIDEO;
  info->video.formattype = FORMAT_VideoInfo2;
  info->video.bTemporalCompression = TRUE;
  info->video.cbFormat = sizeof(VIDEOINFOHEADER2);
  // From here info owns the block, but vih still points into it: the sequence header found below
  // corrects the size in place.
  info->video.pbFormat = reinterpret_cast<BYTE*>(vih);
  // A title set has at most 8 audio streams. The order matters: RouteDemuxedPacket and
  // StartStreaming use the index in audioFormats as the logical stream number, so a stream must
  // not be left out here.
  for (int i = 0; i < ifo->vtsi_mat->nr_of_vts_audio_streams && i < 8; ++i) {
    const audio_attr_t& a = ifo->vtsi_mat->vts_audio_attr[i];
    // The disc stores the channel count less one, so 5 means six channels. DTS is the type kept
    // when the coding is none of those below, and 0 bits stands for a compressed stream.
    TDvdAudioFormat f{MEDIASUBTYPE_DTS, static_cast<WORD>(a.channels + 1), 0,
                      a.sample_frequency == 1 ? 96000u : 48000u};
    switch (a.audio_format) {
      case 0: f.subtype = MEDIASUBTYPE_DOLBY_AC3; break;
      case 2:
      case 3: f.subtype = MEDIASUBTYPE_MPEG2_AUDIO; break;
      case 4:
        f.subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO;
        // Codes 0, 1 and 2 give 16, 20 and 24 bits.
        f.bits = static_cast<WORD>(16 + 4 * a.quantization);
        break;
      default: break;
    }
    info->audioFormats.push_back(f);
  }
  if (!info->audioFormats.empty()) {
    // The audio pin connects with the first stream's coding. A stream of another coding is
    // announced later, on the sample where it begins.
    info->audio = AudioMediaType(info->audioFormats.front());
    info->hasAudio = true;
  }
  if (ifo->vtsi_mat->nr_of_vts_subp_streams > 0) {
    info->subpicture.majortype = MEDIATYPE_Video;
    info->subpicture.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
    info->subpicture.formattype = FORMAT_None;
    info->hasSubpicture = true;
  }
  ifoClose(ifo);
  // The picture size as the video's sequence header gives it (00 00 01 B3, then 12 bits
  // of width and 12 of height), read from the title set's first blocks.
  if (dvd_file_t* vob = DVDOpenFile(dvd, 1, DVD_READ_TITLE_VOBS)) {
    // 64 blocks are 128 KiB, read from the start of the title set's video.
    std::vector<unsigned char> blocks(64 * kBlock);
    const ssize_t read = DVDReadBlocks(vob, 0, 64, blocks.data());
    // The index stops short of the end, so that the four code bytes and the three size bytes after
    // them lie inside what was read. An error (-1) or an empty read skips the search.
    for (ssize_t i = 0; read > 0 && i + 7 < read * kBlock; ++i) {
      if (blocks[i] || blocks[i + 1] || blocks[i + 2] != 1 || blocks[i + 3] != 0xB3) continue;
      // The two 12-bit numbers share the middle byte: 2D 02 40 gives 0x2D0 = 720 wide and 0x240 =
      // 576 high.
      const LONG w = blocks[i + 4] << 4 | blocks[i + 5] >> 4;
      const LONG h = (blocks[i + 5] & 0xF) << 8 | blocks[i + 6];
      // A zero in the header leaves the size taken from the attributes. Either way the search ends
      // with the first header found.
      if (w > 0 && h > 0) {
        vih->bmiHeader.biWidth = w;
        vih->bmiHeader.biHeight = h;
      }
      break;
    }
    DVDCloseFile(vob);
  }
  DVDClose(dvd);
  return true;
}

}  // namespace

// Builds a PCM-style format block from the channel count, rate and bits; its other fields stay
// zero. The block comes from CoTaskMemAlloc and belongs to the caller, who frees it with
// FreeMediaTypeContents.
AM_MEDIA_TYPE AudioMediaType(const TDvdAudioFormat& format) {
  auto* wfx = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  *wfx = WAVEFORMATEX{};
  wfx->nChannels = format.channels;
  wfx->nSamplesPerSec = format.rate;
  wfx->wBitsPerSample = format.bits;
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = format.subtype;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = reinterpret_cast<BYTE*>(wfx);
  return mt;
}

namespace {

// The prohibited user operations as EC_DVD_VALID_UOPS_CHANGE carries them: bit n is the
// disc's user operation n (0: title or time play ... 24: video presentation mode).
LONG UopsMask(const user_ops_t& u) {
  // The position in this array is the bit number, so the order must stay as it is: ScanLocked
  // tests bits 8 and 9 (forward and backward scan) and Pause tests bit 19.
  const unsigned bits[] = {u.title_or_time_play,     u.chapter_search_or_play,
                           u.title_play,             u.stop,
                           u.go_up,                  u.time_or_chapter_search,
                           u.prev_or_top_pg_search,  u.next_pg_search,
                           u.forward_scan,           u.backward_scan,
                           u.title_menu_call,        u.root_menu_call,
                           u.subpic_menu_call,       u.audio_menu_call,
                           u.angle_menu_call,        u.chapter_menu_call,
                           u.resume,                 u.button_select_or_activate,
                           u.still_off,              u.pause_on,
                           u.audio_stream_change,    u.subpic_stream_change,
                           u.angle_change,           u.karaoke_audio_pres_mode_change,
                           u.video_pres_mode_change};
  uint32_t mask = 0;
  // The 25 bits stay below the sign bit, so the mask is 0 or positive as a LONG. The callers' test
  // for FUops > 0 relies on that.
  for (size_t i = 0; i < std::size(bits); ++i)
    if (bits[i]) mask |= 1u << i;
  return static_cast<LONG>(mask);
}

// libavformat's read callback, called on the reader thread from inside avformat_open_input and
// av_read_frame. ReadBlocks takes FNavLock, so those calls must be made without it.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  return static_cast<TDvdNavigatorFilter*>(opaque)->ReadBlocks(buffer, size);
}

}  // namespace

// A command given to the navigator: started when given, ended by the first delivery from
// the new position (or at once while the navigator does not stream).
class TDvdCommand final : public ComObject<IDvdCmd> {
 public:
  HRESULT WaitForStart() override { return S_OK; }
  // Blocks without a time limit until End is called. A command that no delivery ends is ended by
  // StopStreaming with VFW_E_DVD_CMD_CANCELLED, so a waiter does not outlast the streaming.
  HRESULT WaitForEnd() override {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FEnded; });
    return FResult;
  }
  void End(HRESULT result) {
    std::lock_guard lock(FLock);
    // The first result stands; a later End changes nothing.
    if (FEnded) return;
    FEnded = true;
    FResult = result;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEnded = false;
  HRESULT FResult = S_OK;
};

namespace {
// A command that is done when given (stream choices take effect with the next packet).
void HandEndedCommand(IDvdCmd** cmd) {
  if (!cmd) return;
  // The object starts with one reference, which goes to the caller through *cmd.
  auto* command = new TDvdCommand;
  command->End(S_OK);
  *cmd = command;
}
}  // namespace

// --- pins ---

TDvdOutputPin::TDvdOutputPin(TDvdNavigatorFilter* filter, TBCCritSec* lock, std::u16string name, TDvdStreamKind kind,
                             AM_MEDIA_TYPE type)
    : TBCBaseOutputPin("DVD navigator output", filter, lock, nullptr, std::move(name)), FKind(kind), FType(type) {}

// The pin took over the type's format block when it was constructed.
TDvdOutputPin::~TDvdOutputPin() { FreeMediaTypeContents(FType); }

// Compares the major type, subtype and format type, not the format block, so a peer may offer
// another picture size or sampling rate without being refused.
HRESULT TDvdOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  return mediaType->majortype == FType.majortype && mediaType->subtype == FType.subtype &&
                 mediaType->formattype == FType.formattype
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

// A pin offers one type, at position 0, and the caller gets a copy of its own to free.
HRESULT TDvdOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaTypeInto(mediaType, FType);
}

// Raises the peer's request to the least the stream needs and keeps larger wishes: 8 buffers of 1
// MiB for video, 16 of 64 KiB for the others. The buffer size is checked afterwards because
// DeliverPin sends nothing for a packet that does not fit in a sample.
HRESULT TDvdOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = std::max<LONG>(request->cBuffers, FKind == TDvdStreamKind::Video ? 8 : 16);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, FKind == TDvdStreamKind::Video ? 1 << 20 : 64 << 10);
  ALLOCATOR_PROPERTIES actual{};
  if (const HRESULT hr = allocator->SetProperties(request, &actual); FAILED(hr)) return hr;
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// --- filter ---

TDvdNavigatorFilter::TDvdNavigatorFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseFilter(factory, controller) {}

// The threads use FNav, so they are joined before it is closed.
TDvdNavigatorFilter::~TDvdNavigatorFilter() {
  {
    TBCAutoLock lock(FLock.get());
    StopStreaming();
  }
  if (FNav) dvdnav_close(FNav);
}

HRESULT TDvdNavigatorFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IidOf<IDvdControl2>()) return GetInterface(static_cast<IDvdControl2*>(this), ppv);
  if (riid == IidOf<IDvdInfo2>()) return GetInterface(static_cast<IDvdInfo2*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// There are no pins until SetDVDDirectory has opened a volume; then there is a video pin, and an
// audio and a subpicture pin if the first title set has such streams.
int TDvdNavigatorFilter::GetPinCount() { return static_cast<int>(FPins.size()); }

TBCBasePin* TDvdNavigatorFilter::GetPin(int index) {
  return index >= 0 && index < GetPinCount() ? FPins[static_cast<size_t>(index)].get() : nullptr;
}

// Opens the volume and builds new pins for it. It is refused while the filter is active or a pin
// is connected, because the old pins are destroyed here. The new volume is opened completely
// before the old one is closed, so a failure leaves the present disc and pins as they were.
HRESULT TDvdNavigatorFilter::SetDVDDirectory(LPCWSTR path) {
  if (!path) return E_POINTER;
  TBCAutoLock filterLock(FLock.get());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  for (const auto& pin : FPins)
    if (pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  std::u16string dir(path);
  std::string utf8 = Utf16ToUtf8(dir);
  // libdvdread wants the folder holding VIDEO_TS, or an image or device.
  while (utf8.size() > 1 && utf8.back() == '/') utf8.pop_back();
  // "/media/disc/VIDEO_TS/" has lost its last slash above and becomes "/media/disc/" here; the
  // case of the folder name does not matter.
  if (utf8.size() >= 8 && strcasecmp(utf8.c_str() + utf8.size() - 8, "VIDEO_TS") == 0) {
    utf8.resize(utf8.size() - 8);
    if (utf8.empty()) utf8.push_back('/');
  }
  VolumeInfo info;
  dvdnav_t* nav = nullptr;
  if (!ReadVolumeInfo(utf8, &info) || dvdnav_open2(&nav, nullptr, &kNavLogger, utf8.c_str()) != DVDNAV_STATUS_OK) {
    // The volume may have been read and only libdvdnav's open have failed, in which case the types
    // hold blocks that no pin will free.
    FreeMediaTypeContents(info.video);
    FreeMediaTypeContents(info.audio);
    LogWrite(kLog, LogLevel::Warning, "no DVD-Video volume at %s", utf8.c_str());
    return VFW_E_DVD_INVALID_DISC;
  }
  dvdnav_set_readahead_flag(nav, 1);
  // Makes libdvdnav count positions from the start of the program chain instead of the present
  // chapter. Stepping backwards depends on it: otherwise a step could not leave the chapter.
  dvdnav_set_PGC_positioning_flag(nav, 1);
  std::lock_guard lock(FNavLock);
  if (FNav) dvdnav_close(FNav);
  FNav = nav;
  FDirectory = dir;
  FDiscId = info.discId;
  FAudioFormats = info.audioFormats;
  // The leading :: takes the platform's enumerator, since the using directive above makes
  // libdvdnav's names visible as well.
  FDomain = ::DVD_DOMAIN_FirstPlay;
  // With title and chapter at 0, the first title entered raises its title and chapter events.
  FTitle = FChapter = 0;
  FStopped = false;
  FPins.clear();
  // Each pin takes over the format block of its type, so info's types must not be freed after
  // this.
  FPins.push_back(std::make_unique<TDvdOutputPin>(this, FLock.get(), u"Video", TDvdStreamKind::Video, info.video));
  if (info.hasAudio)
    FPins.push_back(std::make_unique<TDvdOutputPin>(this, FLock.get(), u"Audio", TDvdStreamKind::Audio, info.audio));
  if (info.hasSubpicture)
    FPins.push_back(std::make_unique<TDvdOutputPin>(this, FLock.get(), u"SubPicture", TDvdStreamKind::SubPicture,
                                                    info.subpicture));
  // Tells holders of a pin enumerator that the pins they listed are gone.
  IncrementPinVersion();
  return S_OK;
}

// Gives the path as the application passed it, not the trimmed form opened. *actual counts the
// closing zero and is set even when the buffer is too small; a null buffer just asks for the size.
HRESULT TDvdNavigatorFilter::GetDVDDirectory(LPWSTR buffer, ULONG size, ULONG* actual) {
  if (!actual) return E_POINTER;
  std::lock_guard lock(FNavLock);
  *actual = static_cast<ULONG>(FDirectory.size() + 1);
  if (!buffer) return S_OK;
  if (size < *actual) return E_OUTOFMEMORY;
  std::copy(FDirectory.begin(), FDirectory.end(), buffer);
  buffer[FDirectory.size()] = 0;
  return S_OK;
}

ULONG TDvdNavigatorFilter::AudioStreamCountLocked() const {
  // The program chain's streams are the physical ones with a logical number.
  ULONG n = 0;
  // Counts what the present program chain offers, so the number may change with the title. FNav
  // must be open and FNavLock held, as in the methods after this that end in Locked.
  for (uint8_t physical = 0; physical < 8; ++physical)
    if (dvdnav_get_audio_logical_stream(FNav, physical) >= 0) ++n;
  return n;
}

ULONG TDvdNavigatorFilter::SubpictureStreamCountLocked() const {
  ULONG n = 0;
  // The same count over the 32 subpicture streams a DVD may have.
  for (uint8_t physical = 0; physical < 32; ++physical)
    if (dvdnav_get_spu_logical_stream(FNav, physical) >= 0) ++n;
  return n;
}

// The caller holds FNavLock and keeps it for as long as it uses FNav, since SetDVDDirectory
// replaces the handle under that lock.
HRESULT TDvdNavigatorFilter::CheckOpen() const { return FNav ? S_OK : VFW_E_DVD_GRAPHNOTREADY; }

DVD_DOMAIN TDvdNavigatorFilter::DomainLocked() const {
  // The filter's own stop flag comes before libdvdnav's position. What is neither a title nor a
  // menu below counts as first play.
  if (FStopped) return DVD_DOMAIN_Stop;
  if (dvdnav_is_domain_vts(FNav)) return DVD_DOMAIN_Title;
  if (dvdnav_is_domain_vtsm(FNav)) return DVD_DOMAIN_VideoTitleSetMenu;
  if (dvdnav_is_domain_vmgm(FNav)) return DVD_DOMAIN_VideoManagerMenu;
  return ::DVD_DOMAIN_FirstPlay;
}

// --- state changes ---

HRESULT TDvdNavigatorFilter::Pause() {
  TBCAutoLock lock(FLock.get());
  // Taken before the base class changes the state: threads are started only on the way out of the
  // stopped state. Pausing a running filter leaves the threads, the queues and the position alone.
  const bool wasStopped = IsStopped();
  const HRESULT hr = TBCBaseFilter::Pause();
  if (SUCCEEDED(hr) && wasStopped && FNav) StartStreaming();
  return hr;
}

HRESULT TDvdNavigatorFilter::Stop() {
  TBCAutoLock lock(FLock.get());
  // The threads stop taking work; the pins' Inactive releases a delivery waiting for a
  // buffer, and the threads are waited for then.
  Halt();
  const HRESULT hr = TBCBaseFilter::Stop();
  StopStreaming();
  return hr;
}

// Runs under the filter lock. Any old threads are joined before FHalt is cleared, or they would
// miss the request to leave; the queues are reset before the threads that use them start.
void TDvdNavigatorFilter::StartStreaming() {
  StopStreaming();
  FHalt = false;
  {
    std::lock_guard lock(FQueueLock);
    for (const auto& pin : FPins) {
      pin->FQueue.clear();
      pin->FQueueBytes = 0;
      pin->FQueueEnded = false;
      pin->FFailed = false;
    }
    // Has the mixer given the palette, highlight and display state first, even if nothing changes
    // after the start.
    FSubpictureDirty = true;
  }
  for (const auto& pin : FPins)
    if (pin->IsConnected()) pin->FDelivery = std::thread([this, p = pin.get()] { DeliverPin(p); });
  {
    std::lock_guard lock(FNavLock);
    // A command given while stopped has already moved libdvdnav, so the first run simply reads
    // from there and needs no restart.
    FRestart = false;
    FNeedBase = true;
    // The stream times of a new start count from 0.
    FLastDelivered = 0;
    // The decoder starts with the connection's coding.
    FAudioSent = FAudioFormats.empty() ? TDvdAudioFormat{} : FAudioFormats.front();
  }
  FReader = std::thread([this] { ReadStream(); });
}

// Only asks the threads to leave; StopStreaming waits for them. It takes both locks in turn, so
// the caller must hold neither.
void TDvdNavigatorFilter::Halt() {
  FHalt = true;
  // Taking each lock once orders the flag before a waiter's next look at it.
  { std::lock_guard lock(FQueueLock); }
  FQueueChanged.notify_all();
  { std::lock_guard lock(FNavLock); }
  FNavChanged.notify_all();
}

// Joins the threads, so it must not run on one of them, nor with FNavLock or FQueueLock held.
// Calling it when nothing runs is harmless.
void TDvdNavigatorFilter::StopStreaming() {
  Halt();
  // The reader goes first because it is the thread that fills the queues and flushes the pins.
  if (FReader.joinable()) FReader.join();
  for (const auto& pin : FPins)
    if (pin->FDelivery.joinable()) pin->FDelivery.join();
  std::lock_guard lock(FNavLock);
  // A command passes through three lists: waiting since it was given, taken by the run that
  // restarts for it, and armed once the old data is flushed. Whatever is still in them is
  // cancelled, which releases any WaitForEnd.
  for (auto* list : {&FWaiting, &FTaken, &FArmed}) {
    for (const auto& cmd : *list) cmd->End(VFW_E_DVD_CMD_CANCELLED);
    list->clear();
  }
}

bool TDvdNavigatorFilter::Halted() const { return FHalt.load(); }

// --- reading ---

void TDvdNavigatorFilter::ReadStream() {
  RouteFFmpegLog();
  for (;;) {
    // Each pass demuxes from libdvdnav's present position until the input ends, and the reason for
    // the end decides what happens to the pins before the next pass.
    const TRunEnd end = DemuxRun();
    // Must come before the tests below: a halted run also reports Stopped, and the pins would then
    // be told of an end of stream.
    if (Halted()) return;
    if (end == TRunEnd::Stopped) {
      // The pins end their streams; a command may still start the navigator again.
      EndPins();
      {
        std::unique_lock lock(FNavLock);
        // Commanded sets FRestart and notifies FNavChanged, so a command such as PlayTitle resumes
        // a navigator that has stopped.
        FNavChanged.wait(lock, [&] { return Halted() || FRestart; });
        if (Halted()) return;
        FRestart = false;
        // The same hand-over as DemuxRun makes for a restart in mid-stream: FlushPins arms these
        // commands.
        FTaken.insert(FTaken.end(), FWaiting.begin(), FWaiting.end());
        FWaiting.clear();
      }
      // The end of stream has already gone out or is pending, and the flush clears it so that the
      // pins take data again.
      FlushPins();
      continue;
    }
    if (end == TRunEnd::Restart) {
      FlushPins();
      continue;
    }
    // A still: what was read is out; wait for its end (its time, or a command), then read on.
    std::unique_lock lock(FNavLock);
    // StillOff and commands clear FInStill; a command sets FRestart as well. Those, and a halt,
    // end the wait early.
    const auto moved = [&] { return Halted() || FRestart || !FInStill; };
    // Length 0xFF means a still without end, as menus use, which only a command or a halt leaves.
    // Any other value is in seconds, so 10 waits ten seconds from here.
    if (FStillLength == 0xFF)
      FNavChanged.wait(lock, moved);
    else
      FNavChanged.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(FStillLength), moved);
    // True only when the time ran out. If someone else ended the still, they have already told
    // libdvdnav, and skipping again could pass over a later one.
    if (FInStill && !Halted() && !FRestart) {
      dvdnav_still_skip(FNav);
      FInStill = false;
      SubpictureChangedLocked();
      NotifyEvent(EC_DVD_STILL_OFF, 0, 0);
    }
  }
}

// Runs one demuxer over the blocks from ReadBlocks and tells why the input ended. Each run gets a
// fresh demuxer, so nothing buffered from before a jump mixes with the data after it.
TDvdNavigatorFilter::TRunEnd TDvdNavigatorFilter::DemuxRun() {
  {
    std::lock_guard lock(FNavLock);
    // The new demuxer counts packet positions from byte 0, and the time marks and waiting events
    // are keyed to the same count, so all of them restart together.
    FBytesFed = 0;
    FMarks.clear();
    FNeedBase = true;
  }
  // The format is known, so libavformat need not probe for it.
  const AVInputFormat* mpeg = av_find_input_format("mpeg");
  AVFormatContext* format = avformat_alloc_context();
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(16 * kBlock));
  AVIOContext* io = ioBuffer ? avio_alloc_context(ioBuffer, 16 * kBlock, 0, this, ReadPacket, nullptr, nullptr)
                             : nullptr;
  if (!format || !io || !mpeg) {
    // Once the I/O context exists it owns the buffer; before that the buffer must be freed by
    // itself. The other free calls accept null.
    if (io) av_freep(&io->buffer);
    else av_free(ioBuffer);
    avio_context_free(&io);
    avformat_free_context(format);
    NotifyEvent(EC_DVD_ERROR, DVD_ERROR_Unexpected, 0);
    return TRunEnd::Stopped;
  }
  format->pb = io;
  // Tells libavformat that the I/O context is ours, so avformat_close_input leaves it to be freed
  // below.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A failed open frees the format context itself, which is why there is no other branch to clean
  // it up.
  if (avformat_open_input(&format, nullptr, mpeg, nullptr) == 0) {
    AVPacket* packet = av_packet_alloc();
    while (packet && !Halted() && av_read_frame(format, packet) >= 0) {
      // Events found in the stream at or before this packet's position go out before the packet is
      // queued.
      RaiseEventsUpTo(packet->pos);
      RouteDemuxedPacket(format, *packet);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  }
  // Raises what was found after the last packet, such as the start of a still or the stop. It also
  // leaves no event with a position of this run for the next one, which counts from 0 again.
  RaiseEventsUpTo(INT64_MAX);
  // libavformat may have replaced the buffer, so it is freed through the context and not through
  // ioBuffer.
  av_freep(&io->buffer);
  avio_context_free(&io);
  std::lock_guard lock(FNavLock);
  // A command wins over a still or a stop reached in the same run. The commands given so far
  // belong to the coming run; one given after this sets FRestart again.
  if (FRestart) {
    FRestart = false;
    FTaken.insert(FTaken.end(), FWaiting.begin(), FWaiting.end());
    FWaiting.clear();
    return TRunEnd::Restart;
  }
  if (FInStill) return TRunEnd::Still;
  return TRunEnd::Stopped;
}

// Fills the demuxer's buffer with whole blocks and handles the navigation events met between them.
// FNavLock is held for the whole call, so a command takes effect between two calls and not in the
// middle of one.
int TDvdNavigatorFilter::ReadBlocks(uint8_t* buffer, int size) {
  int filled = 0;
  std::lock_guard lock(FNavLock);
  // A restart, a still or the end ends the demuxer's input (it then gives out the frames
  // it holds).
  while (filled + kBlock <= size && !Halted() && !FRestart && !FStopped && !FInStill) {
    int event = 0, length = 0;
    uint8_t* block = buffer + filled;
    if (dvdnav_get_next_block(FNav, block, &event, &length) != DVDNAV_STATUS_OK) {
      LogWrite(kLog, LogLevel::Warning, "read failed: %s", dvdnav_err_to_string(FNav));
      NotifyLater(EC_DVD_WARNING, 6, 0);
      NotifyLater(EC_DVD_PLAYBACK_STOPPED, 0, 0);
      // A read error ends playback as a stop does: the run ends, the pins end their streams, and a
      // command may start the navigator again.
      FStopped = true;
      break;
    }
    if (event == DVDNAV_BLOCK_OK || event == DVDNAV_NAV_PACKET) {
      if (event == DVDNAV_NAV_PACKET) {
        // Runs before FBytesFed grows, so the mark and the events it makes carry the position of
        // the navigation pack itself.
        OnNavPacketLocked();
        if (FRate < 0) BeginBackwardStepLocked();
      }
      // Only stream data advances the buffer. Other events leave their data in the same block, to
      // be overwritten by the next call, so OnNavEvent must use it at once.
      filled += kBlock;
      FBytesFed += kBlock;
      // Playing backwards feeds each unit just up to the end of its first picture. The navigation
      // pack counts as one of the FStepBlocks; when the last is fed, the reading jumps to the unit
      // before.
      if (FRate < 0 && FStepBlocks > 0 && --FStepBlocks == 0) StepBackLocked();
      continue;
    }
    OnNavEvent(event, block, length);
  }
  // Blocks already read are handed over first; the end is reported by the next call. A restart or
  // halt is then given as an exit, and a still or stop as a normal end of file.
  if (filled > 0) return filled;
  return Halted() || FRestart ? AVERROR_EXIT : AVERROR_EOF;
}

// For events met while reading, which runs ahead of the demuxer. The caller holds FNavLock.
// FBytesFed grows through a run, so FPending stays ordered by position, and RaiseEventsUpTo relies
// on that.
void TDvdNavigatorFilter::NotifyLater(LONG code, LONG_PTR param1, LONG_PTR param2) {
  FPending.push_back({FBytesFed, code, param1, param2});
}

// Called by ReadBlocks with FNavLock held. The block holds the event's own data here, not stream
// data.
void TDvdNavigatorFilter::OnNavEvent(int event, uint8_t* block, int) {
  LogWrite(kLog, LogLevel::Debug, "navigation event %d at byte %lld", event, static_cast<long long>(FBytesFed));
  switch (event) {
    case DVDNAV_STILL_FRAME: {
      const auto* still = reinterpret_cast<const dvdnav_still_event_t*>(block);
      // Ends the loop in ReadBlocks and so the run, which lets the demuxer give out the still
      // picture before ReadStream starts waiting.
      FInStill = true;
      FStillLength = still->length;
      SubpictureChangedLocked();
      // The first parameter is 1 when there are no buttons to choose from, the second the seconds,
      // or -1 for a still without end.
      NotifyLater(EC_DVD_STILL_ON, FButtons == 0 ? 1 : 0, still->length == 0xFF ? -1 : still->length);
      break;
    }
    case DVDNAV_WAIT: dvdnav_wait_skip(FNav); break;
    case DVDNAV_STOP:
      FStopped = true;
      NotifyLater(EC_DVD_PLAYBACK_STOPPED, 0, 0);
      // The assignment inside the call records the new domain and sends it in one step.
      if (FDomain != DVD_DOMAIN_Stop) NotifyLater(EC_DVD_DOMAIN_CHANGE, FDomain = DVD_DOMAIN_Stop, 0);
      break;
    case DVDNAV_AUDIO_STREAM_CHANGE: {
      // libdvdnav follows the disc's choice; a stream the application chose stays chosen.
      const int logical = dvdnav_get_active_audio_stream(FNav);
      if (!FAudioChosen && logical >= 0 && logical != FAudioStream) {
        FAudioStream = logical;
        NotifyLater(EC_DVD_AUDIO_STREAM_CHANGE, logical, 0);
      }
      break;
    }
    case DVDNAV_SPU_STREAM_CHANGE: {
      const int logical = dvdnav_get_active_spu_stream(FNav);
      // The low five bits are the stream number, 0 to 31, and a negative answer means no stream.
      // The application's own choice is kept here too.
      if (!FSubpictureChosen && logical >= 0 && (logical & 0x1F) != FSubpictureStream) {
        FSubpictureStream = logical & 0x1F;
        NotifyLater(EC_DVD_SUBPICTURE_STREAM_CHANGE, FSubpictureStream, FSubpictureOn);
      }
      break;
    }
    case DVDNAV_VTS_CHANGE:
    case DVDNAV_CELL_CHANGE:
    case DVDNAV_HOP_CHANNEL: CheckLocationLocked(); break;
    case DVDNAV_HIGHLIGHT: CheckButtonsLocked(false); break;
    case DVDNAV_SPU_CLUT_CHANGE:
      // The event's data is the new palette of 16 colours.
      std::memcpy(FClut.data(), block, sizeof(DWORD) * FClut.size());
      SubpictureChangedLocked();
      break;
    default: break;
  }
}

// Compares libdvdnav's place with the last one reported and raises an event for each difference.
// Outside a title, title and chapter count as 0, for which no title or chapter event is sent.
void TDvdNavigatorFilter::CheckLocationLocked() {
  const DVD_DOMAIN domain = DomainLocked();
  if (domain != FDomain) {
    FDomain = domain;
    NotifyLater(EC_DVD_DOMAIN_CHANGE, domain, 0);
  }
  int32_t title = 0, part = 0;
  if (dvdnav_current_title_info(FNav, &title, &part) != DVDNAV_STATUS_OK || domain != DVD_DOMAIN_Title) title = part = 0;
  if (title != FTitle) {
    FTitle = title;
    // Forgetting the chapter makes the chapter event follow even if the number is the same, as
    // from title 1 chapter 1 to title 2 chapter 1. The second of -1 does the same for the time
    // events.
    FChapter = 0;
    FLastSecond = -1;
    if (title > 0) NotifyLater(EC_DVD_TITLE_CHANGE, title, 0);
  }
  if (part != FChapter) {
    FChapter = part;
    if (part > 0) NotifyLater(EC_DVD_CHAPTER_START, part, 0);
  }
}

// Brings highlight and button numbers up to date. With now set, the call comes from a command and
// the event goes out at once; while reading, it waits for the demuxer to reach this position.
void TDvdNavigatorFilter::CheckButtonsLocked(bool now) {
  int32_t button = 0;
  dvdnav_get_current_highlight(FNav, &button);
  const pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  const int32_t buttons = pci ? pci->hli.hl_gi.btn_ns : 0;
  if (buttons == 0) button = 0;
  // The selected button's area and colours for the mixer.
  DvdHighlight highlight{};
  dvdnav_highlight_area_t area{};
  // A button above 0 implies that pci is not null, since the count of buttons came from it. Mode 0
  // asks for the colours of a selected button, not an activated one.
  if (button > 0 && dvdnav_get_highlight_area(const_cast<pci_t*>(pci), button, 0, &area) == DVDNAV_STATUS_OK)
    highlight = {TRUE, area.sx, area.sy, area.ex, area.ey, area.palette};
  // Compared apart from the button numbers, because the area or colours may change while the same
  // button stays selected.
  if (std::memcmp(&highlight, &FHighlight, sizeof highlight) != 0) {
    FHighlight = highlight;
    SubpictureChangedLocked();
  }
  if (button == FButton && buttons == FButtons) return;
  FButton = button;
  FButtons = buttons;
  if (now)
    NotifyEvent(EC_DVD_BUTTON_CHANGE, buttons, button);
  else
    NotifyLater(EC_DVD_BUTTON_CHANGE, buttons, button);
}

// A navigation pack starts every video unit. The location is checked first because the angle test
// and the time mark below use the domain, title and chapter it sets.
void TDvdNavigatorFilter::OnNavPacketLocked() {
  CheckLocationLocked();
  CheckButtonsLocked(false);
  const LONG uops = UopsMask(dvdnav_get_restrictions(FNav));
  if (uops != FUops) {
    FUops = uops;
    NotifyLater(EC_DVD_VALID_UOPS_CHANGE, uops, 0);
  }
  int32_t angle = 0, angles = 0;
  if (FDomain == DVD_DOMAIN_Title && dvdnav_get_angle_info(FNav, &angle, &angles) == DVDNAV_STATUS_OK &&
      (angle != FAngle || angles != FAngles)) {
    // Sent when the choice between one and several angles changes, or when no angle count is known
    // yet. Going from 3 angles to 5 sends just the angle change.
    if ((angles > 1) != (FAngles > 1) || FAngles == 0) NotifyLater(EC_DVD_ANGLES_AVAILABLE, angles > 1 ? 1 : 0, 0);
    FAngle = angle;
    FAngles = angles;
    NotifyLater(EC_DVD_ANGLE_CHANGE, angles, angle);
  }
  const pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  if (!pci) return;
  const int64_t titleTime = dvdnav_get_current_time(FNav);
  // The unit's start and end on the clock of the packets' time stamps, in 90 kHz ticks. That clock
  // may restart between units, while titleTime runs through the title.
  const int64_t vobuStart = pci->pci_gi.vobu_s_ptm;
  const int64_t vobuEnd = pci->pci_gi.vobu_e_ptm;
  // The stream goes on where it was: a new segment starts at the latest delivery, a jump in
  // title time (a new title, a menu) joins the previous unit's end.
  if (FNeedBase) {
    // Worked through: last delivery 50000000 (5 s), title time 900000 ticks (10 s), unit start
    // 180000 (2 s). FBase is -50000000 and the offset below is -50000000 + 80000000 = 30000000. A
    // packet stamped 180000 then starts at 20000000 + 30000000 = 50000000, just where the stream
    // was.
    FBase = FLastDelivered - TicksToRef(titleTime);
    FRateBase = FLastDelivered;
    FNeedBase = false;
  } else if (titleTime < FLastTitleTime || titleTime > FLastTitleTime + 2 * 90000) {
    // Reached when title time goes back or leaps more than two seconds. It also keeps backward
    // play running forward in stream time, as each step back joins the end of the unit before.
    FBase = FLastVobuEnd - TicksToRef(titleTime);
  }
  FLastTitleTime = titleTime;
  const REFERENCE_TIME offset = FBase + TicksToRef(titleTime - vobuStart);
  FLastVobuEnd = offset + TicksToRef(vobuEnd);
  // The mark holds from this byte until the next one; RouteDemuxedPacket looks it up by the
  // packet's position.
  FMarks.push_back({FBytesFed, offset, titleTime - vobuStart, FTitle, FChapter});
  // Drops the older half, so that the list stays bounded through a long run.
  if (FMarks.size() > 256) FMarks.erase(FMarks.begin(), FMarks.begin() + 128);
  if (FDomain == DVD_DOMAIN_Title) {
    const int64_t second = titleTime / 90000;
    // The time events go out once for each new second of the title, not for every unit.
    if (second != FLastSecond) {
      FLastSecond = second;
      // The top two bits of the frame byte give the rate: both set means 30 a second, anything
      // else is taken as 25.
      const int fps = (pci->pci_gi.e_eltm.frame_u & 0xC0) == 0xC0 ? 30 : 25;
      const DVD_HMSF_TIMECODE tc = ToHmsf(titleTime, fps);
      NotifyLater(EC_DVD_CURRENT_HMSF_TIME, PackHmsf(tc), fps == 25 ? DVD_TC_FLAG_25fps : DVD_TC_FLAG_30fps);
      NotifyLater(EC_DVD_CURRENT_TIME, PackTimeCode(tc, fps), fps == 25 ? DVD_TC_FLAG_25fps : DVD_TC_FLAG_30fps);
    }
  }
}

// Takes the due events out under the lock and raises them after releasing it. INT64_MAX takes all
// that wait.
void TDvdNavigatorFilter::RaiseEventsUpTo(int64_t position) {
  std::vector<PendingEvent> due;
  {
    std::lock_guard lock(FNavLock);
    auto it = std::find_if(FPending.begin(), FPending.end(), [&](const PendingEvent& e) { return e.position > position; });
    due.assign(FPending.begin(), it);
    FPending.erase(FPending.begin(), it);
  }
  for (const PendingEvent& e : due) NotifyEvent(e.code, e.param1, e.param2);
}

// Runs on the reader thread for each demuxed packet: finds the stream's kind from its id, drops
// what is not chosen, turns the time stamp into stream time and queues a copy for the pin.
void TDvdNavigatorFilter::RouteDemuxedPacket(AVFormatContext* format, const AVPacket& packet) {
  const AVStream* stream = format->streams[packet.stream_index];
  const int id = stream->id;
  TDvdStreamKind kind;
  REFERENCE_TIME offset = 0;
  bool timed = false;
  double rate = 1.0;
  REFERENCE_TIME rateBase = 0;
  TDvdOutputPin::Packet out;
  {
    std::lock_guard lock(FNavLock);
    const int audio = FAudioStream;
    if (id >= 0x1E0 && id <= 0x1EF) {
      // A fast scan shows the key pictures only.
      if ((FRate >= 4.0 || FRate < 0) && !(packet.flags & AV_PKT_FLAG_KEY)) return;
      kind = TDvdStreamKind::Video;
    } else if ((id >= 0x80 && id <= 0x8F) || (id >= 0xA0 && id <= 0xA7) || (id >= 0x1C0 && id <= 0x1C7)) {
      if (FRate != 1.0) return;  // a scan is silent
      // Each coding has its own range of ids, and the stream number lies in its low bits: 0x81 is
      // stream 1, 0x8A is 2 (the DTS ids start at 0x88), 0xA2 is 2 and 0x1C1 is 1.
      const int physical = id >= 0x1C0 ? id - 0x1C0 : id >= 0xA0 ? id - 0xA0 : (id - 0x80) & 7;
      const int logical = FNav ? dvdnav_get_audio_logical_stream(FNav, static_cast<uint8_t>(physical)) : physical;
      // The choice is kept as a logical number. A stream the program chain does not list falls
      // back to its physical number.
      const int number = logical >= 0 ? logical : physical;
      if (number != audio) return;
      kind = TDvdStreamKind::Audio;
      // A stream of another coding than the one before: the sample carries the new type.
      if (static_cast<size_t>(number) < FAudioFormats.size() && FAudioFormats[static_cast<size_t>(number)] != FAudioSent) {
        // FAudioSent is the coding last queued. StartStreaming sets it to the connection's coding,
        // so ordinary play repeats nothing; FlushPins empties it, so the first packet after a jump
        // names its coding.
        FAudioSent = FAudioFormats[static_cast<size_t>(number)];
        out.format = FAudioSent;
      }
    } else if (id >= 0x20 && id <= 0x3F) {
      if (id - 0x20 != FSubpictureStream) return;
      kind = TDvdStreamKind::SubPicture;
    } else {
      return;
    }
    auto mark = std::upper_bound(FMarks.begin(), FMarks.end(), packet.pos,
                                 [](int64_t pos, const TimeMark& m) { return pos < m.position; });
    // upper_bound finds the first mark after the packet, and the one before it applies: with marks
    // at 0 and 200704, a packet at 150000 uses the first. A packet before all marks, or without a
    // time stamp, is sent without a time.
    if (mark != FMarks.begin() && packet.pts != AV_NOPTS_VALUE) {
      const TimeMark& m = *std::prev(mark);
      offset = m.offset;
      timed = true;
      rate = std::abs(FRate);
      rateBase = FRateBase;
      out.title = m.title;
      out.chapter = m.chapter;
      // The packet's time within the title, in 90 kHz ticks. DeliverPin reports it as the place
      // being shown.
      out.titleTime = packet.pts + m.titleOffset;
    }
  }
  auto pin = std::find_if(FPins.begin(), FPins.end(), [&](const auto& p) { return p->Kind() == kind; });
  if (pin == FPins.end() || !(*pin)->IsConnected()) return;
  // Copied, because the demuxer's packet is released as soon as this returns.
  out.data.assign(packet.data, packet.data + packet.size);
  if (timed) {
    REFERENCE_TIME start = offset + TicksToRef(packet.pts);
    // Squeezes the time since the run began by the rate. At rate 8 with a base of 50000000, a
    // picture at 130000000 is shown at 50000000 + 80000000 / 8 = 60000000.
    if (rate != 1.0) start = rateBase + static_cast<REFERENCE_TIME>(static_cast<double>(start - rateBase) / rate);
    // Kept at 0 or above, because a negative start marks a packet without a time.
    out.start = std::max<REFERENCE_TIME>(0, start);
  }
  Enqueue(pin->get(), std::move(out));
}

// Holds the reader back until there is room. It must be called without FNavLock: commands need
// that lock, and this wait can be long.
void TDvdNavigatorFilter::Enqueue(TDvdOutputPin* pin, TDvdOutputPin::Packet packet) {
  std::unique_lock lock(FQueueLock);
  FQueueChanged.wait(lock, [&] {
    // A halt or a failed pin ends the wait, and the packet is then dropped below.
    if (Halted() || pin->FFailed) return true;
    size_t bytes = 0;
    // Subpictures are sparse: their queue is seldom full and their peer never holds
    // samples, so they pace the reading only when no other stream does.
    bool allFull = true, allSparseFull = true, paced = false;
    for (const auto& p : FPins) {
      // A pin that is not connected or has failed empties no queue, so counting it would hold up
      // the others.
      if (!p->IsConnected() || p->FFailed) continue;
      bytes += p->FQueueBytes;
      const bool full = p->FQueue.size() >= kQueuePackets;
      if (p->Kind() == TDvdStreamKind::SubPicture) {
        allSparseFull = allSparseFull && full;
      } else {
        paced = true;
        allFull = allFull && full;
      }
    }
    // Reading goes on while at least one pacing queue is short, even if another has passed 16
    // packets: video at 20 and audio at 3 still reads, since the audio must come from further on
    // in the stream. The byte limit stops it in any case.
    return !(paced ? allFull : allSparseFull) && bytes < kQueueBytes;
  });
  if (Halted() || pin->FFailed) return;
  // Where the next run joins on. While streaming, this is read and written by the reader thread
  // alone.
  if (packet.start >= 0) FLastDelivered = std::max(FLastDelivered, packet.start);
  pin->FQueueBytes += packet.data.size();
  pin->FQueue.push_back(std::move(packet));
  FQueueChanged.notify_all();
}

// Takes FQueueLock while the caller holds FNavLock, which fixes the order of the two locks. It
// just sets a flag; the subpicture pin's thread passes the state on.
void TDvdNavigatorFilter::SubpictureChangedLocked() {
  {
    std::lock_guard lock(FQueueLock);
    FSubpictureDirty = true;
  }
  FQueueChanged.notify_all();
}

// Copies the state under FNavLock and calls the sink after releasing it, so a slow mixer does not
// hold up the reading or the commands.
void TDvdNavigatorFilter::PassSubpictureState(IDvdSubpictureSink* sink) {
  std::array<DWORD, 16> clut;
  DvdHighlight highlight;
  BOOL shown, still;
  {
    std::lock_guard lock(FNavLock);
    clut = FClut;
    highlight = FHighlight;
    shown = FSubpictureOn;
    still = FInStill;
  }
  sink->SetPalette(clut.data());
  sink->SetHighlight(&highlight);
  sink->SetDisplay(shown, still);
}

// The body of a pin's delivery thread. It takes one thing at a time from the shared state under
// FQueueLock, and calls the peer without the lock, since those calls may block.
void TDvdNavigatorFilter::DeliverPin(TDvdOutputPin* pin) {
  pin->DeliverNewSegment(0, std::numeric_limits<REFERENCE_TIME>::max(), 1.0);
  // The subpicture stream's peer (the mixer) takes the colours and the display state too.
  ComPtr<IDvdSubpictureSink> sink;
  if (pin->Kind() == TDvdStreamKind::SubPicture)
    if (ComPtr<IPin> peer; SUCCEEDED(pin->ConnectedTo(&peer))) peer->QueryInterface(IID_PPV_ARGS(&sink));
  bool discontinuity = true;
  for (;;) {
    TDvdOutputPin::Packet packet;
    {
      std::unique_lock lock(FQueueLock);
      FQueueChanged.wait(lock, [&] {
        return Halted() || !pin->FQueue.empty() || pin->FQueueEnded || (sink && FSubpictureDirty);
      });
      if (Halted()) return;
      if (sink && FSubpictureDirty) {
        // Cleared before the state is read, so a change made in between sets it again and is
        // passed on in the next round.
        FSubpictureDirty = false;
        // PassSubpictureState takes FNavLock, which must not be taken while FQueueLock is held.
        lock.unlock();
        PassSubpictureState(sink.Get());
        continue;
      }
      // The wait ended with nothing queued, so the stream has ended. Packets queued before the end
      // go out first, and the end of stream is sent once.
      if (pin->FQueue.empty()) {
        pin->FQueueEnded = false;
        lock.unlock();
        pin->DeliverEndOfStream();
        continue;
      }
      packet = std::move(pin->FQueue.front());
      pin->FQueue.pop_front();
      pin->FQueueBytes -= packet.data.size();
      // Marks a delivery in progress outside the lock. FlushPins waits for it to clear before it
      // ends the flush.
      pin->FBusy = true;
      // Wakes Enqueue, which may be waiting for this room.
      FQueueChanged.notify_all();
    }
    if (packet.discontinuity) discontinuity = true;
    ComPtr<IMediaSample> sample;
    HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (SUCCEEDED(hr) && sample->GetSize() >= static_cast<LONG>(packet.data.size())) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, packet.data.data(), packet.data.size());
      sample->SetActualDataLength(static_cast<LONG>(packet.data.size()));
      if (packet.start >= 0) {
        // The length is not known here, so the sample is given the shortest span that is not
        // empty.
        REFERENCE_TIME start = packet.start, stop = packet.start + 1;
        sample->SetTime(&start, &stop);
      } else {
        sample->SetTime(nullptr, nullptr);
      }
      sample->SetSyncPoint(packet.start >= 0);
      sample->SetDiscontinuity(discontinuity);
      if (packet.format) {
        AM_MEDIA_TYPE type = AudioMediaType(*packet.format);
        sample->SetMediaType(&type);
        FreeMediaTypeContents(type);
      } else {
        // Says that the coding is the same as before.
        sample->SetMediaType(nullptr);
      }
      discontinuity = false;
      hr = pin->Deliver(sample.Get());
    }
    std::vector<ComPtr<TDvdCommand>> ended;
    // The picture shown, not the block last read, is what the location methods, GetState and the
    // scans go by. The first video packet after a flush also ends the commands that asked for the
    // jump.
    if (pin->Kind() == TDvdStreamKind::Video && packet.titleTime >= 0) {
      std::lock_guard lock(FNavLock);
      FPresentTitle = packet.title;
      FPresentChapter = packet.chapter;
      FPresentTime90k = packet.titleTime;
      ended.swap(FArmed);
    }
    // Ended outside FNavLock, so that a woken waiter can go straight on to its next command.
    for (const auto& cmd : ended) cmd->End(S_OK);
    std::lock_guard lock(FQueueLock);
    pin->FBusy = false;
    // A failed pin gets no more packets and no longer paces the reader until a flush or a new
    // start clears the mark. A failure caused by a flush in progress is cleared the same way.
    if (hr != S_OK && hr != S_FALSE && !Halted()) pin->FFailed = true;
    FQueueChanged.notify_all();
  }
}

// Throws away everything from before a jump and prepares the pins for the new position. It runs on
// the reader thread, which is also the one that queues packets, so no new data can arrive between
// the steps.
void TDvdNavigatorFilter::FlushPins() {
  {
    std::lock_guard lock(FQueueLock);
    for (const auto& pin : FPins) {
      // Emptied before the flush begins, so that a delivery thread released by it finds no old
      // packet to send.
      pin->FQueue.clear();
      pin->FQueueBytes = 0;
      pin->FQueueEnded = false;
    }
  }
  for (const auto& pin : FPins)
    if (pin->IsConnected()) pin->DeliverBeginFlush();
  {
    std::unique_lock lock(FQueueLock);
    // A delivery still under way when the flush ends would put an old sample into the new stream.
    FQueueChanged.wait(lock, [&] {
      return Halted() || std::none_of(FPins.begin(), FPins.end(), [](const auto& p) { return p->FBusy; });
    });
  }
  REFERENCE_TIME now = 0;
  // Without a stream time, FLastDelivered stays as it was and the new data joins on there.
  const bool clocked = SUCCEEDED(StreamTime(&now));
  for (const auto& pin : FPins)
    if (pin->IsConnected()) {
      pin->DeliverEndFlush();
      pin->DeliverNewSegment(0, std::numeric_limits<REFERENCE_TIME>::max(), 1.0);
    }
  bool scanning;
  {
    std::lock_guard lock(FNavLock);
    scanning = FRate != 1.0;
  }
  {
    std::lock_guard lock(FQueueLock);
    // The new position plays from a little after the present stream time.
    if (clocked) FLastDelivered = std::max<REFERENCE_TIME>(now + 2000000, 0);
    for (const auto& pin : FPins) {
      pin->FFailed = false;
      // A scan has no sound: the audio stream ends until normal play restarts it.
      if (scanning && pin->Kind() == TDvdStreamKind::Audio) pin->FQueueEnded = true;
    }
  }
  FQueueChanged.notify_all();
  std::lock_guard lock(FNavLock);
  // Armed only now that the old pictures are gone, so that the next video packet to end them
  // really comes from the new position.
  FArmed.insert(FArmed.end(), FTaken.begin(), FTaken.end());
  FTaken.clear();
  // A coding change may have been dropped with the queues: the next audio sample says
  // its coding again.
  FAudioSent = TDvdAudioFormat{};
}

// Sets the flag only; each delivery thread sends its own end of stream once its queue is empty.
void TDvdNavigatorFilter::EndPins() {
  std::lock_guard lock(FQueueLock);
  for (const auto& pin : FPins) pin->FQueueEnded = true;
  FQueueChanged.notify_all();
}

// --- commands ---

HRESULT TDvdNavigatorFilter::Commanded(HRESULT hr, DWORD flags, IDvdCmd** cmd, bool scan) {
  // The common end of the commands. The caller holds FNavLock and has already moved libdvdnav,
  // with hr as the outcome; a failure returns here and leaves playback as it was.
  if (cmd) *cmd = nullptr;
  if (FAILED(hr)) return hr;
  // A command other than a scan goes back to normal speed. The event gives the rate times 10000.
  if (!scan && FRate != 1.0) {
    FRate = 1.0;
    FStepBlocks = 0;
    NotifyEvent(EC_DVD_PLAYBACK_RATE_CHANGE, 10000, 0);
  }
  // Ends the reader's present run, or its wait after a stop or in a still.
  FRestart = true;
  FStopped = false;
  if (FInStill) {
    dvdnav_still_skip(FNav);
    FInStill = false;
    SubpictureChangedLocked();
  }
  FNavChanged.notify_all();
  // With no reader at work, no delivery would ever end the command, so it is ended at once.
  const bool streaming = FReader.joinable() && !Halted();
  if (flags & DVD_CMD_FLAG_SendEvents) NotifyEvent(EC_DVD_CMD_START, 0, 0);
  if (cmd || (flags & DVD_CMD_FLAG_Block)) {
    ComPtr<TDvdCommand> command;
    command.Attach(new TDvdCommand);
    if (streaming)
      FWaiting.push_back(command);
    else
      command->End(S_OK);
    // The caller gets a reference of its own beside the one in the list.
    if (cmd) {
      *cmd = command.Get();
      (*cmd)->AddRef();
    }
  }
  return hr;
}

// A whole method body: takes the lock, checks that a disc is open, makes the call and finishes
// through Commanded. The call is evaluated after the check, so FNav is valid in it. The method
// must name its parameters flags and cmd.
#define KINETRA_DVD_COMMAND(call)                             \
  std::lock_guard lock(FNavLock);                             \
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open; \
  return Commanded((call) == DVDNAV_STATUS_OK ? S_OK : VFW_E_DVD_OPERATION_INHIBITED, flags, cmd)

HRESULT TDvdNavigatorFilter::PlayTitle(ULONG title, DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_title_play(FNav, static_cast<int32_t>(title)));
}
HRESULT TDvdNavigatorFilter::PlayChapterInTitle(ULONG title, ULONG chapter, DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_part_play(FNav, static_cast<int32_t>(title), static_cast<int32_t>(chapter)));
}
HRESULT TDvdNavigatorFilter::PlayChapter(ULONG chapter, DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_part_search(FNav, static_cast<int32_t>(chapter)));
}
// Moves by the programs of the present chain, which libdvdnav steps through, as the next two
// methods do.
HRESULT TDvdNavigatorFilter::PlayNextChapter(DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_next_pg_search(FNav));
}
HRESULT TDvdNavigatorFilter::PlayPrevChapter(DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_prev_pg_search(FNav));
}
HRESULT TDvdNavigatorFilter::ReplayChapter(DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_top_pg_search(FNav));
}
// The cast holds because the platform and libdvdnav number the menus alike: title 2, root 3,
// subpicture 4, audio 5, angle 6, chapter 7.
HRESULT TDvdNavigatorFilter::ShowMenu(DVD_MENU_ID menu, DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_menu_call(FNav, static_cast<DVDMenuID_t>(menu)));
}
// The escape call leaves a menu for the place where the title was left.
HRESULT TDvdNavigatorFilter::Resume(DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_menu_call(FNav, dvdlib::DVD_MENU_Escape));
}
HRESULT TDvdNavigatorFilter::ReturnFromSubmenu(DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_go_up(FNav));
}

// Both steps run under one lock, so the reader cannot read from the title's start in between. A
// title that cannot be played gives E_INVALIDARG.
HRESULT TDvdNavigatorFilter::PlayAtTimeInTitle(ULONG title, DVD_HMSF_TIMECODE* time, DWORD flags, IDvdCmd** cmd) {
  if (!time) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (dvdnav_title_play(FNav, static_cast<int32_t>(title)) != DVDNAV_STATUS_OK) return E_INVALIDARG;
  // Frames are counted at 25 a second, as GetCurrentLocation reports them, so a time read there
  // leads back to the same place.
  const bool ok = dvdnav_time_search(FNav, static_cast<uint64_t>(FromHmsf(*time, 25))) == DVDNAV_STATUS_OK;
  return Commanded(ok ? S_OK : VFW_E_DVD_OPERATION_INHIBITED, flags, cmd);
}

HRESULT TDvdNavigatorFilter::PlayAtTime(DVD_HMSF_TIMECODE* time, DWORD flags, IDvdCmd** cmd) {
  if (!time) return E_POINTER;
  KINETRA_DVD_COMMAND(dvdnav_time_search(FNav, static_cast<uint64_t>(FromHmsf(*time, 25))));
}

// Selecting only moves the highlight, so there is no restart and no command object. The event goes
// out at once.
HRESULT TDvdNavigatorFilter::SelectButton(ULONG button) {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  if (!pci || dvdnav_button_select(FNav, pci, static_cast<int32_t>(button)) != DVDNAV_STATUS_OK)
    return VFW_E_DVD_NO_BUTTON;
  CheckButtonsLocked(true);
  return S_OK;
}

// The button's own command may jump anywhere on the disc, so this ends in Commanded and restarts
// the reading.
HRESULT TDvdNavigatorFilter::ActivateButton() {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  if (!pci || pci->hli.hl_gi.btn_ns == 0) return VFW_E_DVD_NO_BUTTON;
  return Commanded(dvdnav_button_activate(FNav, pci) == DVDNAV_STATUS_OK ? S_OK : VFW_E_DVD_NO_BUTTON, 0, nullptr);
}

HRESULT TDvdNavigatorFilter::SelectAndActivateButton(ULONG button) {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  if (!pci || pci->hli.hl_gi.btn_ns == 0) return VFW_E_DVD_NO_BUTTON;
  const bool ok = dvdnav_button_select_and_activate(FNav, pci, static_cast<int32_t>(button)) == DVDNAV_STATUS_OK;
  return Commanded(ok ? S_OK : VFW_E_DVD_NO_BUTTON, 0, nullptr);
}

// Follows the neighbours that the disc gives each button. A direction other than the four is an
// invalid argument.
HRESULT TDvdNavigatorFilter::SelectRelativeButton(DVD_RELATIVE_BUTTON direction) {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  if (!pci || pci->hli.hl_gi.btn_ns == 0) return VFW_E_DVD_NO_BUTTON;
  dvdnav_status_t r = DVDNAV_STATUS_ERR;
  switch (direction) {
    case DVD_Relative_Upper: r = dvdnav_upper_button_select(FNav, pci); break;
    case DVD_Relative_Lower: r = dvdnav_lower_button_select(FNav, pci); break;
    case DVD_Relative_Left: r = dvdnav_left_button_select(FNav, pci); break;
    case DVD_Relative_Right: r = dvdnav_right_button_select(FNav, pci); break;
    default: return E_INVALIDARG;
  }
  if (r != DVDNAV_STATUS_OK) return VFW_E_DVD_NO_BUTTON;
  CheckButtonsLocked(true);
  return S_OK;
}

// Selects the button under the point, as libdvdnav finds it from the buttons' areas; with none
// there, the selection stays.
HRESULT TDvdNavigatorFilter::SelectAtPosition(POINT point) {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  if (!pci || dvdnav_mouse_select(FNav, pci, point.x, point.y) != DVDNAV_STATUS_OK) return VFW_E_DVD_NO_BUTTON;
  CheckButtonsLocked(true);
  return S_OK;
}

HRESULT TDvdNavigatorFilter::ActivateAtPosition(POINT point) {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  const bool ok = pci && dvdnav_mouse_activate(FNav, pci, point.x, point.y) == DVDNAV_STATUS_OK;
  return Commanded(ok ? S_OK : VFW_E_DVD_NO_BUTTON, 0, nullptr);
}

// Ends the still without a restart: nothing is flushed, and the woken reader goes on with what
// follows. With FInStill cleared here, the reader does not skip or report the end a second time.
HRESULT TDvdNavigatorFilter::StillOff() {
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (!FInStill) return VFW_E_DVD_INVALIDDOMAIN;
  dvdnav_still_skip(FNav);
  FInStill = false;
  SubpictureChangedLocked();
  NotifyEvent(EC_DVD_STILL_OFF, 0, 0);
  FNavChanged.notify_all();
  return S_OK;
}

// Goes through a restart, so the queued pictures of the old angle are dropped.
HRESULT TDvdNavigatorFilter::SelectAngle(ULONG angle, DWORD flags, IDvdCmd** cmd) {
  KINETRA_DVD_COMMAND(dvdnav_angle_change(FNav, static_cast<int32_t>(angle)));
}

// Takes a logical stream number counted from 0. From here on the disc's own changes of stream are
// ignored, even if this was already the stream in use.
HRESULT TDvdNavigatorFilter::SelectAudioStream(ULONG stream, DWORD flags, IDvdCmd** cmd) {
  if (cmd) *cmd = nullptr;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (stream >= AudioStreamCountLocked()) return E_INVALIDARG;
  // The pin follows the new stream from the next packet on; no jump is needed.
  FAudioChosen = true;
  if (static_cast<int>(stream) != FAudioStream) {
    FAudioStream = static_cast<int>(stream);
    NotifyEvent(EC_DVD_AUDIO_STREAM_CHANGE, FAudioStream, 0);
  }
  if (flags & DVD_CMD_FLAG_SendEvents) NotifyEvent(EC_DVD_CMD_START, 0, 0);
  HandEndedCommand(cmd);
  return S_OK;
}

// Works like the audio choice. The event carries whether subpictures are shown along with the
// stream, since choosing one does not turn them on.
HRESULT TDvdNavigatorFilter::SelectSubpictureStream(ULONG stream, DWORD, IDvdCmd** cmd) {
  if (cmd) *cmd = nullptr;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (stream >= SubpictureStreamCountLocked()) return E_INVALIDARG;
  FSubpictureChosen = true;
  if (static_cast<int>(stream) != FSubpictureStream) {
    FSubpictureStream = static_cast<int>(stream);
    NotifyEvent(EC_DVD_SUBPICTURE_STREAM_CHANGE, FSubpictureStream, FSubpictureOn);
  }
  HandEndedCommand(cmd);
  return S_OK;
}

// Packets go on flowing while subpictures are off; the mixer is told to hide them. Any nonzero
// value counts as on.
HRESULT TDvdNavigatorFilter::SetSubpictureState(BOOL on, DWORD, IDvdCmd** cmd) {
  if (cmd) *cmd = nullptr;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (FSubpictureOn != (on != FALSE)) {
    FSubpictureOn = on != FALSE;
    SubpictureChangedLocked();
    NotifyEvent(EC_DVD_SUBPICTURE_STREAM_CHANGE, FSubpictureStream, FSubpictureOn);
  }
  HandEndedCommand(cmd);
  return S_OK;
}

// Needs no open disc. The level is kept for GetPlayerParentalLevel and for saved states.
HRESULT TDvdNavigatorFilter::SelectParentalLevel(ULONG level) {
  if (level < 1 || level > 8) return E_INVALIDARG;
  std::lock_guard lock(FNavLock);
  if (level != FParentalLevel) {
    FParentalLevel = level;
    NotifyEvent(EC_DVD_PARENTAL_LEVEL_CHANGE, static_cast<LONG_PTR>(level), 0);
  }
  return S_OK;
}

HRESULT TDvdNavigatorFilter::SelectParentalCountry(BYTE country[2]) {
  if (!country) return E_POINTER;
  const auto letter = [](BYTE c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(country[0]) || !letter(country[1])) return E_INVALIDARG;
  std::lock_guard lock(FNavLock);
  // Stored in capitals, so "us" is read back as "US".
  for (size_t i = 0; i < 2; ++i) FParentalCountry[i] = static_cast<BYTE>(std::toupper(country[i]));
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetPlayerParentalLevel(ULONG* level, BYTE country[2]) {
  if (!level || !country) return E_POINTER;
  std::lock_guard lock(FNavLock);
  *level = FParentalLevel;
  country[0] = FParentalCountry[0];
  country[1] = FParentalCountry[1];
  return S_OK;
}

// Plays at a rate other than the present one, negative for backwards; called with FNavLock held.
HRESULT TDvdNavigatorFilter::ScanLocked(double rate, DWORD flags, IDvdCmd** cmd) {
  if (cmd) *cmd = nullptr;
  // Refuses 0 and also NaN, for which both comparisons are false.
  if (!(rate > 0 || rate < 0)) return E_INVALIDARG;
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  // The scan starts from the picture last shown, so there must be one, and it must belong to a
  // title.
  if (FDomain != DVD_DOMAIN_Title || FPresentTitle <= 0) return VFW_E_DVD_INVALIDDOMAIN;
  // User operations 8 and 9: forward and backward scan.
  if (FUops > 0 && rate != 1.0 && (FUops & (rate > 0 ? 1 << 8 : 1 << 9))) return VFW_E_DVD_OPERATION_INHIBITED;
  // Already at this rate: a restart would only interrupt the picture.
  if (rate == FRate) {
    if (flags & DVD_CMD_FLAG_SendEvents) NotifyEvent(EC_DVD_CMD_START, 0, 0);
    HandEndedCommand(cmd);
    return S_OK;
  }
  FRate = rate;
  FStepBlocks = 0;
  NotifyEvent(EC_DVD_PLAYBACK_RATE_CHANGE, static_cast<LONG_PTR>(rate * 10000), 0);
  // The scan starts from the picture last presented, not from where the reading is.
  dvdnav_time_search(FNav, static_cast<uint64_t>(FPresentTime90k));
  // The last argument keeps Commanded from putting the rate back to normal.
  return Commanded(S_OK, flags, cmd, true);
}

// A speed of 1.0 ends a scan in either direction, and is let through even where the disc forbids
// scanning.
HRESULT TDvdNavigatorFilter::PlayForwards(double speed, DWORD flags, IDvdCmd** cmd) {
  if (!(speed > 0)) return E_INVALIDARG;
  std::lock_guard lock(FNavLock);
  return ScanLocked(speed, flags, cmd);
}

HRESULT TDvdNavigatorFilter::PlayBackwards(double speed, DWORD flags, IDvdCmd** cmd) {
  if (!(speed > 0)) return E_INVALIDARG;
  std::lock_guard lock(FNavLock);
  return ScanLocked(-speed, flags, cmd);
}

// Called at each navigation pack while playing backwards. It notes how many blocks to feed and
// where the unit before begins; StepBackLocked uses both once those blocks are read. With a first
// picture ending at block 40, 41 blocks are fed, the navigation pack included.
void TDvdNavigatorFilter::BeginBackwardStepLocked() {
  const dsi_t* dsi = dvdnav_get_current_nav_dsi(FNav);
  uint32_t position = 0, length = 0;
  if (!dsi || dvdnav_get_position(FNav, &position, &length) != DVDNAV_STATUS_OK) return;
  // The unit's first picture ends in the block this many after its navigation pack.
  FStepBlocks = dsi->dsi_gi.vobu_1stref_ea + 1;
  FStepNavPosition = position;
  FStepPrevious = dsi->vobu_sri.prev_vobu;
}

void TDvdNavigatorFilter::StepBackLocked() {
  // The offset to the previous unit in blocks; all ones when the unit starts its cell, the
  // previous cell's last unit then holding the blocks just before it.
  constexpr uint32_t kCellStart = 0x3FFFFFFF;
  // The low 30 bits are the distance and the bits above are flags: 0x80000123 means 291 blocks
  // back, so from position 5000 the search goes to 4709.
  const uint32_t previous = FStepPrevious & kCellStart;
  const uint32_t back = previous == kCellStart ? 2 : previous;
  if (back != 0 && back <= FStepNavPosition &&
      dvdnav_sector_search(FNav, FStepNavPosition - back, SEEK_SET) == DVDNAV_STATUS_OK)
    return;
  // The title's start: normal play from there.
  FRate = 1.0;
  NotifyLater(EC_DVD_PLAYBACK_RATE_CHANGE, 10000, 0);
  dvdnav_time_search(FNav, 0);
  // The restart flushes the pins, so that sound, which a scan leaves out, comes back with normal
  // play.
  FRestart = true;
  FNavChanged.notify_all();
}

// Checks the disc under FNavLock but lets go of it before calling the graph: the graph calls this
// filter's own Pause, which may take the same lock in StartStreaming.
HRESULT TDvdNavigatorFilter::Pause(BOOL state) {
  {
    std::lock_guard lock(FNavLock);
    if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
    // User operation 19: pause.
    if (state && FUops > 0 && (FUops & 1 << 19)) return VFW_E_DVD_OPERATION_INHIBITED;
  }
  // The whole graph pauses and runs again, so that every stream holds where it is.
  IFilterGraph* graph = GetFilterGraph();
  ComPtr<IMediaControl> control;
  if (!graph || FAILED(graph->QueryInterface(IID_PPV_ARGS(&control)))) return VFW_E_DVD_GRAPHNOTREADY;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  const HRESULT hr = state ? control->Pause() : control->Run();
  // A success code that says the change is still under way is given as plain success.
  return FAILED(hr) ? hr : S_OK;
}

// Returns to a place saved by GetState. The state is read and checked against the disc's id before
// anything moves, so a state from another disc leaves playback alone.
HRESULT TDvdNavigatorFilter::SetState(IDvdState* state, DWORD flags, IDvdCmd** cmd) {
  if (cmd) *cmd = nullptr;
  if (!state) return E_POINTER;
  ComPtr<IDvdStateData> data;
  if (FAILED(state->QueryInterface(IID_PPV_ARGS(&data)))) return VFW_E_DVD_STATE_CORRUPT;
  DVD_STATE_DATA d{};
  if (FAILED(data->GetData(&d))) return VFW_E_DVD_STATE_CORRUPT;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (d.discId != FDiscId) return VFW_E_DVD_STATE_WRONG_DISC;
  if (d.title == 0) return Commanded(dvdnav_menu_call(FNav, dvdlib::DVD_MENU_Root) == DVDNAV_STATUS_OK ? S_OK
                                                                                            : VFW_E_DVD_STATE_CORRUPT,
                                     flags, cmd);
  // The title comes first, because playing it goes to its start; the time and angle are then set
  // within it. Time 0 and angle 1 are where it starts anyway.
  if (dvdnav_title_play(FNav, static_cast<int32_t>(d.title)) != DVDNAV_STATUS_OK) return VFW_E_DVD_STATE_CORRUPT;
  if (d.time90k > 0) dvdnav_time_search(FNav, static_cast<uint64_t>(d.time90k));
  if (d.angle > 1) dvdnav_angle_change(FNav, static_cast<int32_t>(d.angle));
  FAudioStream = static_cast<int>(d.audioStream);
  // Kept within the 32 streams. Both streams then count as chosen, so the disc does not change
  // them back.
  FSubpictureStream = static_cast<int>(d.subpictureStream & 0x1F);
  FAudioChosen = FSubpictureChosen = true;
  FParentalLevel = d.parentalLevel;
  return Commanded(S_OK, flags, cmd);
}

// --- information ---

HRESULT TDvdNavigatorFilter::GetState(IDvdState** state) {
  // Saves the place of the picture last shown rather than that of the reading, which runs ahead by
  // what is queued. Without a title on screen there is nothing to save.
  if (!state) return E_POINTER;
  *state = nullptr;
  DVD_STATE_DATA d{};
  {
    std::lock_guard lock(FNavLock);
    if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
    if (FDomain != DVD_DOMAIN_Title || FPresentTitle <= 0) return VFW_E_DVD_INVALIDDOMAIN;
    d.discId = FDiscId;
    d.parentalLevel = FParentalLevel;
    d.title = static_cast<ULONG>(FPresentTitle);
    d.chapter = static_cast<ULONG>(FPresentChapter);
    d.time90k = FPresentTime90k;
    // Stays 1 if libdvdnav cannot tell the angle.
    int32_t angle = 1, angles = 1;
    dvdnav_get_angle_info(FNav, &angle, &angles);
    d.angle = static_cast<ULONG>(angle);
    d.audioStream = static_cast<ULONG>(FAudioStream);
    d.subpictureStream = static_cast<ULONG>(FSubpictureStream);
  }
  ComPtr<IDvdStateData> data;
  if (const HRESULT hr = CoCreateInstance(CLSID_DvdState, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&data));
      FAILED(hr))
    return hr;
  data->SetData(&d);
  return data->QueryInterface(IID_PPV_ARGS(state));
}

// Gives 0 as the language, with success, for a stream that has none recorded.
HRESULT TDvdNavigatorFilter::GetAudioLanguage(ULONG stream, LCID* language) {
  if (!language) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (stream >= 8) return E_INVALIDARG;
  const uint16_t code = dvdnav_audio_stream_to_lang(FNav, static_cast<uint8_t>(stream));
  *language = LcidOfLanguage(code);
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetSubpictureLanguage(ULONG stream, LCID* language) {
  if (!language) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (stream >= 32) return E_INVALIDARG;
  *language = LcidOfLanguage(dvdnav_spu_stream_to_lang(FNav, static_cast<uint8_t>(stream)));
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetCurrentDomain(DVD_DOMAIN* domain) {
  if (!domain) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  *domain = FDomain;
  return S_OK;
}

// The title, chapter and time of the video packet last handed on, so the position follows the
// screen and stays put while paused.
HRESULT TDvdNavigatorFilter::GetCurrentLocation(DVD_PLAYBACK_LOCATION2* location) {
  if (!location) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  location->TitleNum = static_cast<ULONG>(FPresentTitle);
  location->ChapterNum = static_cast<ULONG>(FPresentChapter);
  location->TimeCode = ToHmsf(FPresentTime90k, 25);
  location->TimeCodeFlags = DVD_TC_FLAG_25fps;
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetTotalTitleTime(DVD_HMSF_TIMECODE* total, ULONG* flags) {
  if (!total) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  if (FTitle <= 0) return VFW_E_DVD_INVALIDDOMAIN;
  uint64_t* times = nullptr;
  uint64_t duration = 0;
  const uint32_t parts = dvdnav_describe_title_chapters(FNav, FTitle, &times, &duration);
  // The chapter times are not used, but libdvdnav allocates the array for its caller to free. A
  // count of 0 means that the call failed, and the duration is then not valid.
  free(times);
  if (parts == 0) return VFW_E_DVD_NO_ATTRIBUTES;
  *total = ToHmsf(static_cast<int64_t>(duration), 25);
  if (flags) *flags = DVD_TC_FLAG_25fps;
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetNumberOfTitles(ULONG* titles) {
  if (!titles) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  int32_t n = 0;
  dvdnav_get_number_of_titles(FNav, &n);
  *titles = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetNumberOfChapters(ULONG title, ULONG* chapters) {
  if (!chapters) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  int32_t n = 0;
  if (dvdnav_get_number_of_parts(FNav, static_cast<int32_t>(title), &n) != DVDNAV_STATUS_OK) return E_INVALIDARG;
  *chapters = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetCurrentAngle(ULONG* available, ULONG* current) {
  if (!available || !current) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  int32_t angle = 1, angles = 1;
  // A place without angle information counts as having one angle.
  if (dvdnav_get_angle_info(FNav, &angle, &angles) != DVDNAV_STATUS_OK) angle = angles = 1;
  *available = static_cast<ULONG>(angles);
  *current = static_cast<ULONG>(angle);
  return S_OK;
}

HRESULT TDvdNavigatorFilter::GetCurrentAudio(ULONG* available, ULONG* current) {
  if (!available || !current) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  *available = AudioStreamCountLocked();
  *current = static_cast<ULONG>(FAudioStream);
  return S_OK;
}

// The last value is the reverse of the display state: TRUE when subpictures are off.
HRESULT TDvdNavigatorFilter::GetCurrentSubpicture(ULONG* available, ULONG* current, BOOL* disabled) {
  if (!available || !current || !disabled) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  *available = SubpictureStreamCountLocked();
  *current = static_cast<ULONG>(FSubpictureStream);
  *disabled = FSubpictureOn ? FALSE : TRUE;
  return S_OK;
}

// Asks libdvdnav directly instead of using the numbers of the last button event. With no buttons,
// the current one is 0.
HRESULT TDvdNavigatorFilter::GetCurrentButton(ULONG* available, ULONG* current) {
  if (!available || !current) return E_POINTER;
  std::lock_guard lock(FNavLock);
  if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
  const pci_t* pci = dvdnav_get_current_nav_pci(FNav);
  int32_t button = 0;
  dvdnav_get_current_highlight(FNav, &button);
  *available = pci ? pci->hli.hl_gi.btn_ns : 0;
  *current = *available ? static_cast<ULONG>(button) : 0;
  return S_OK;
}

// A null path asks for the id of the open disc. Any other path is opened for itself, which needs
// no disc in the navigator and leaves the present one alone.
HRESULT TDvdNavigatorFilter::GetDiscID(LPCWSTR path, ULONGLONG* discId) {
  if (!discId) return E_POINTER;
  if (!path) {
    std::lock_guard lock(FNavLock);
    if (const HRESULT open = CheckOpen(); FAILED(open)) return open;
    *discId = FDiscId;
    return S_OK;
  }
  VolumeInfo info;
  const bool ok = ReadVolumeInfo(Utf16ToUtf8(path), &info);
  // Reading the id also fills in the stream types, whose format blocks are not needed here and
  // must be freed.
  FreeMediaTypeContents(info.video);
  FreeMediaTypeContents(info.audio);
  if (!ok) return VFW_E_DVD_INVALID_DISC;
  *discId = info.discId;
  return S_OK;
}

namespace {
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
                                    {&MEDIATYPE_Video, &MEDIASUBTYPE_DVD_SUBPICTURE}};
// One entry stands for all output pins: the last of the four flags says that there may be several
// of it.
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, nullptr, nullptr,
     static_cast<UINT>(std::size(kOutputTypes)), kOutputTypes},
};
// This merit keeps the filter out of automatic graph building, so it has to be created by its
// class id.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TDvdNavigatorFilter>, "DVD Navigator", CLSID_DVDNavigator,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);
}  // namespace

}  // namespace kinetra::filters
