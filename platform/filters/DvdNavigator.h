// The DVD navigator (CLSID_DVDNavigator): a source filter that plays a DVD-Video volume
// through libdvdnav, with one output pin per elementary stream kind of the volume's first
// title set: "Video" (MPEG-2 or MPEG-1 video), "Audio" (AC-3, MPEG audio or LPCM, the kind
// of the title set's first audio stream) and "SubPicture" (only when the title set has
// subpicture streams). IDvdControl2 moves it, IDvdInfo2 describes where it is.
//
// Reading: while paused or running, the reader thread takes the navigator's blocks
// (2048-byte program stream packs) and hands them, as one continuous byte stream, to
// libavformat's MPEG program stream demuxer, which gives back whole frames with their
// times. Video packets go to the video pin, packets of the selected audio and subpicture
// streams to their pins; each pin has a delivery thread and a queue, so a renderer that
// holds one pin's sample while paused never holds back another pin. Times come from the
// navigation packets: each video object unit maps to the title time that libdvdnav gives
// for it, plus a base that keeps the stream running on across title changes and jumps.
// Navigation events are raised when the first packet read after the block that caused
// them leaves the demuxer, so they follow the data, not the reading ahead:
// EC_DVD_DOMAIN_CHANGE, EC_DVD_TITLE_CHANGE, EC_DVD_CHAPTER_START, EC_DVD_CURRENT_TIME
// and EC_DVD_CURRENT_HMSF_TIME once per second of title time, EC_DVD_AUDIO_STREAM_CHANGE,
// EC_DVD_SUBPICTURE_STREAM_CHANGE, EC_DVD_BUTTON_CHANGE, EC_DVD_VALID_UOPS_CHANGE (the
// prohibited operations, bit n the disc's user operation n), EC_DVD_ANGLE_CHANGE and
// EC_DVD_ANGLES_AVAILABLE (in a title), EC_DVD_STILL_ON/OFF,
// EC_DVD_PLAYBACK_STOPPED (the program chain ends without a successor; the pins then
// deliver EndOfStream) and EC_DVD_ERROR/EC_DVD_WARNING for read failures.
//
// Scans (PlayForwards/PlayBackwards at a rate other than 1) start from the picture last
// presented (a flush and a new segment) and raise EC_DVD_PLAYBACK_RATE_CHANGE with the
// rate times 10000 (negative backwards). They are silent: the audio stream ends until
// normal play. Forward, the pictures' times are divided by the rate from the segment's
// start; from 4 times on only key pictures are sent. Backwards, the reader takes each
// video object unit's first picture and then moves to the previous unit (through the
// navigation packet's search information, across cells), the pictures timed one unit
// apart divided by the rate; this is approximate: at most a picture per unit is shown
// (about two a second here at rate 1). At the title's start normal play goes on
// (EC_DVD_PLAYBACK_RATE_CHANGE 10000). Pause(TRUE) pauses the filter graph, Pause(FALSE)
// runs it again, so that every stream holds where it is.
//
// The subpicture pin's peer, when it answers IDvdSubpictureSink (the subpicture mixer),
// also gets the program chain's colour table, the selected button's highlight, whether
// subpictures are on and whether the video rests on a still, each time one changes,
// from the pin's delivery thread before its next packet. The subpicture stream paces the
// reading only when no other stream is connected (its queue is seldom full).
//
// Commands are carried out at once on the caller's thread under the navigation lock;
// when the filter streams, the reader then starts again from the new position: it drops
// its demuxer and what the pins hold (a flush downstream) and goes on with a new segment
// whose times continue from the stream time. A command object's WaitForEnd returns when
// the first packet from the new position has been delivered (at once while stopped).
//
// Threads and locks: control calls (state changes, connections) hold the filter lock.
// FNavLock guards the libdvdnav handle and the navigation fields; it is taken by control
// calls (commands, information) and by the reader around each block; it is a leaf lock
// except that the reader raises events (IMediaEventSink::Notify only enqueues). The pins'
// queues are guarded by FQueueLock (a leaf lock). Stop ends the reader and the delivery
// threads with the filter lock held; they never take it.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kinetra/BaseClass/BaseFilter.h"
#include "Kinetra/BaseClass/OutputPin.h"
#include "dshow/DvdIf.h"
#include "filters/DvdSubpicture.h"

namespace dvdlib {
struct dvdnav_s;
}
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace kinetra::filters {

class TDvdNavigatorFilter;
class TDvdCommand;

// The kinds of elementary stream, one pin each.
enum class TDvdStreamKind { Video, Audio, SubPicture };

// The coding of an audio stream, from the title set's attributes.
struct TDvdAudioFormat {
  GUID subtype;
  WORD channels, bits;
  DWORD rate;
  bool operator==(const TDvdAudioFormat&) const = default;
};
// Its media type (WAVEFORMATEX), for the audio pin.
AM_MEDIA_TYPE AudioMediaType(const TDvdAudioFormat& format);

class TDvdOutputPin final : public TBCBaseOutputPin {
 public:
  // type: the pin's one media type, owned by the pin from now on.
  TDvdOutputPin(TDvdNavigatorFilter* filter, TBCCritSec* lock, std::u16string name, TDvdStreamKind kind,
                AM_MEDIA_TYPE type);
  ~TDvdOutputPin() override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  TDvdStreamKind Kind() const { return FKind; }

  // A packet on its way to the delivery thread (the filter's FQueueLock).
  struct Packet {
    std::vector<BYTE> data;
    REFERENCE_TIME start = -1;  // -1: untimed
    bool discontinuity = false;
    // Where the packet is: title, chapter and title time in 90 kHz ticks (-1: untimed).
    int32_t title = 0, chapter = 0;
    int64_t titleTime = -1;
    // The stream's new coding, carried by the sample (audio only; none: unchanged).
    std::optional<TDvdAudioFormat> format;
  };
  std::deque<Packet> FQueue;
  size_t FQueueBytes = 0;
  bool FQueueEnded = false;  // EndOfStream queued behind the packets
  bool FBusy = false;        // the delivery thread is delivering a packet
  bool FFailed = false;      // downstream refused a sample in this run
  std::thread FDelivery;

 private:
  const TDvdStreamKind FKind;
  AM_MEDIA_TYPE FType;
};

class TDvdNavigatorFilter final : public TBCBaseFilter, public IDvdControl2, public IDvdInfo2 {
 public:
  TBC_DELEGATING_UNKNOWN
  TDvdNavigatorFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TDvdNavigatorFilter() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  TBCBasePin* GetPin(int index) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // IDvdControl2 (any thread; FNavLock).
  HRESULT SetState(IDvdState* state, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayTitle(ULONG title, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayChapterInTitle(ULONG title, ULONG chapter, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayAtTimeInTitle(ULONG title, DVD_HMSF_TIMECODE* time, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayAtTime(DVD_HMSF_TIMECODE* time, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayChapter(ULONG chapter, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayNextChapter(DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayPrevChapter(DWORD flags, IDvdCmd** cmd) override;
  HRESULT ReplayChapter(DWORD flags, IDvdCmd** cmd) override;
  HRESULT ShowMenu(DVD_MENU_ID menu, DWORD flags, IDvdCmd** cmd) override;
  HRESULT Resume(DWORD flags, IDvdCmd** cmd) override;
  HRESULT ReturnFromSubmenu(DWORD flags, IDvdCmd** cmd) override;
  HRESULT SelectButton(ULONG button) override;
  HRESULT ActivateButton() override;
  HRESULT SelectAndActivateButton(ULONG button) override;
  HRESULT SelectRelativeButton(DVD_RELATIVE_BUTTON direction) override;
  HRESULT SelectAtPosition(POINT point) override;
  HRESULT ActivateAtPosition(POINT point) override;
  HRESULT StillOff() override;
  HRESULT SelectAngle(ULONG angle, DWORD flags, IDvdCmd** cmd) override;
  HRESULT SelectAudioStream(ULONG stream, DWORD flags, IDvdCmd** cmd) override;
  HRESULT SelectSubpictureStream(ULONG stream, DWORD flags, IDvdCmd** cmd) override;
  HRESULT SetSubpictureState(BOOL on, DWORD flags, IDvdCmd** cmd) override;
  // Levels 1 .. 8; the level is kept, reported, saved with the state and announced
  // (EC_DVD_PARENTAL_LEVEL_CHANGE), but not enforced: libdvdnav offers no parental
  // control (its machine's level register cannot be set through its interface).
  HRESULT SelectParentalLevel(ULONG level) override;
  HRESULT SelectParentalCountry(BYTE country[2]) override;
  HRESULT PlayForwards(double speed, DWORD flags, IDvdCmd** cmd) override;
  HRESULT PlayBackwards(double speed, DWORD flags, IDvdCmd** cmd) override;
  HRESULT Pause(BOOL state) override;
  HRESULT SetDVDDirectory(LPCWSTR path) override;

  // IDvdInfo2 (any thread; FNavLock).
  using TBCBaseFilter::GetState;
  HRESULT GetState(IDvdState** state) override;
  HRESULT GetAudioLanguage(ULONG stream, LCID* language) override;
  HRESULT GetSubpictureLanguage(ULONG stream, LCID* language) override;
  HRESULT GetCurrentDomain(DVD_DOMAIN* domain) override;
  HRESULT GetCurrentLocation(DVD_PLAYBACK_LOCATION2* location) override;
  HRESULT GetTotalTitleTime(DVD_HMSF_TIMECODE* total, ULONG* flags) override;
  HRESULT GetNumberOfTitles(ULONG* titles) override;
  HRESULT GetNumberOfChapters(ULONG title, ULONG* chapters) override;
  HRESULT GetCurrentAngle(ULONG* available, ULONG* current) override;
  HRESULT GetCurrentAudio(ULONG* available, ULONG* current) override;
  HRESULT GetCurrentSubpicture(ULONG* available, ULONG* current, BOOL* disabled) override;
  HRESULT GetCurrentButton(ULONG* available, ULONG* current) override;
  HRESULT GetDiscID(LPCWSTR path, ULONGLONG* discId) override;
  HRESULT GetDVDDirectory(LPWSTR buffer, ULONG size, ULONG* actual) override;
  HRESULT GetPlayerParentalLevel(ULONG* level, BYTE country[2]) override;

  // Byte stream of the demuxer (reader thread).
  int ReadBlocks(uint8_t* buffer, int size);

 private:
  // A navigation event waiting for the data it belongs to.
  struct PendingEvent {
    int64_t position;
    LONG code;
    LONG_PTR param1, param2;
  };
  // Where the times of a video object unit come from (reader thread).
  struct TimeMark {
    int64_t position;
    REFERENCE_TIME offset;  // added to a packet's pts in 100 ns
    int64_t titleOffset;    // added to a packet's pts for its title time (90 kHz)
    int32_t title, chapter;
  };

  // FNavLock held. Starts a command: the reader restarts from the new position when the
  // filter streams; the command object (when asked for) ends with the first delivery.
  // Any command but a scan's own returns a scan to normal play.
  HRESULT Commanded(HRESULT hr, DWORD flags, IDvdCmd** cmd, bool scan = false);
  HRESULT CheckOpen() const;
  // FNavLock held: the streams of the current program chain.
  ULONG AudioStreamCountLocked() const;
  ULONG SubpictureStreamCountLocked() const;
  // FNavLock held: the domain libdvdnav is in.
  DVD_DOMAIN DomainLocked() const;
  void NotifyLater(LONG code, LONG_PTR param1, LONG_PTR param2);
  // FNavLock held (reader): follows one navigation event of libdvdnav.
  void OnNavEvent(int event, uint8_t* block, int length);
  void CheckLocationLocked();
  // FNavLock held: raises EC_DVD_BUTTON_CHANGE when the buttons changed, now (a command)
  // or with the data (the reader).
  void CheckButtonsLocked(bool now);
  void OnNavPacketLocked();
  // FNavLock held: the colour table, the highlight, the display state or the still
  // changed; the subpicture pin's delivery thread passes them on before its next packet.
  void SubpictureChangedLocked();
  // FNavLock held: a scan at rate (negative: backwards) from the position last presented;
  // E_INVALIDARG for a rate of 0, VFW_E_DVD_INVALIDDOMAIN outside a title,
  // VFW_E_DVD_OPERATION_INHIBITED when the disc prohibits the scan.
  HRESULT ScanLocked(double rate, DWORD flags, IDvdCmd** cmd);
  // FNavLock held (reader): a backward scan reads a unit's first picture, then moves to
  // the previous unit; at the title's start it plays on at normal speed.
  void BeginBackwardStepLocked();
  void StepBackLocked();
  // Delivery thread of the subpicture pin: hands the present state to the mixer.
  void PassSubpictureState(IDvdSubpictureSink* sink);

  // Filter lock held.
  void StartStreaming();
  void StopStreaming();
  // Any thread: tells the reader and the delivery threads to end.
  void Halt();
  // Reader thread: one demuxer run after another until the end or a stop.
  void ReadStream();
  // How a demuxer run ended.
  enum class TRunEnd { Stopped, Restart, Still };
  // Reader thread: one demuxer over the byte stream until the navigation stops, a command
  // moves it, or a still begins.
  TRunEnd DemuxRun();
  void RouteDemuxedPacket(AVFormatContext* format, const AVPacket& packet);
  void RaiseEventsUpTo(int64_t position);
  void Enqueue(TDvdOutputPin* pin, TDvdOutputPin::Packet packet);
  // Reader thread: empties every queue and flushes downstream.
  void FlushPins();
  void EndPins();
  void DeliverPin(TDvdOutputPin* pin);
  bool Halted() const;

  std::vector<std::unique_ptr<TDvdOutputPin>> FPins;

  std::mutex FNavLock;
  dvdlib::dvdnav_s* FNav = nullptr;
  std::u16string FDirectory;
  ULONGLONG FDiscId = 0;
  ULONG FParentalLevel = 8;
  std::array<BYTE, 2> FParentalCountry{};
  // The codings of the title set's audio streams (by stream number), and the one the audio
  // pin's samples carry now (the connection's at the start of streaming; reader thread).
  std::vector<TDvdAudioFormat> FAudioFormats;
  TDvdAudioFormat FAudioSent{};
  // Navigation state seen by the reader (FNavLock).
  DVD_DOMAIN FDomain = DVD_DOMAIN_Stop;
  int32_t FTitle = 0;
  int32_t FChapter = 0;
  int64_t FLastSecond = -1;
  int FAudioStream = 0;  // logical
  int FSubpictureStream = 0;
  bool FAudioChosen = false, FSubpictureChosen = false;  // by the application, not the disc
  bool FSubpictureOn = false;
  int32_t FButtons = 0, FButton = 0;
  LONG FUops = -1;                  // the prohibited operations last reported (-1: none yet)
  int32_t FAngle = 0, FAngles = 0;  // the angles last reported (0: none yet)
  bool FStopped = false;       // libdvdnav reached the end of the navigation
  bool FRestart = false;       // a command moved the navigator: start the demuxer again
  bool FInStill = false;
  // The scan rate (1: normal play; negative: backwards). Times of a scan are scaled from
  // FRateBase, the stream time where its segment starts. A backward scan feeds
  // FStepBlocks more blocks of the present unit, then moves back by FStepPrevious blocks
  // from FStepNavPosition.
  double FRate = 1.0;
  REFERENCE_TIME FRateBase = 0;
  uint32_t FStepBlocks = 0, FStepNavPosition = 0, FStepPrevious = 0;
  std::array<DWORD, 16> FClut{};  // the program chain's colour table (0x00YYCrCb)
  DvdHighlight FHighlight{};      // the selected button's area and colours
  int FStillLength = 0;
  std::vector<PendingEvent> FPending;
  std::vector<TimeMark> FMarks;
  int64_t FBytesFed = 0;  // bytes handed to the current demuxer
  // Title time of the last video object unit and the base of the stream times.
  int64_t FLastTitleTime = -1;
  REFERENCE_TIME FLastVobuEnd = 0;
  REFERENCE_TIME FBase = 0;
  bool FNeedBase = true;
  // Commands on their way (FNavLock): given, taken up by the reader's restart, and armed
  // once the flush is done, to end with the first video delivered from the new position.
  std::vector<ComPtr<TDvdCommand>> FWaiting, FTaken, FArmed;
  std::condition_variable FNavChanged;

  std::thread FReader;
  std::atomic<bool> FHalt{false};
  std::mutex FQueueLock;
  std::condition_variable FQueueChanged;
  bool FSubpictureDirty = false;  // (FQueueLock) the mixer's state is to be passed on
  REFERENCE_TIME FLastDelivered = 0;  // reader: the latest start handed to a pin
  // Where the latest video packet delivered downstream was (FNavLock): the position that
  // GetCurrentLocation and GetState report.
  int32_t FPresentTitle = 0, FPresentChapter = 0;
  int64_t FPresentTime90k = 0;
};

}  // namespace kinetra::filters
