// The media detector over real files: streams, their types, lengths and frame rates, and
// files nothing can read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MediaFiles.h"
#include "com/Com.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Qedit.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

const bool kEnvironment = MediaFiles::Register();

// A BSTR owned by the test.
struct Bstr {
  explicit Bstr(const std::string& text = {}) : value(SysAllocString(Utf8ToUtf16(text).c_str())) {}
  ~Bstr() { SysFreeString(value); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR value;
};

ComPtr<IMediaDet> NewDetector() {
  ComPtr<IMediaDet> det;
  EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&det)), S_OK);
  return det;
}

LONG Streams(IMediaDet* det) {
  LONG n = -1;
  EXPECT_EQ(det->get_OutputStreams(&n), S_OK);
  return n;
}

GUID MajorType(IMediaDet* det, LONG stream) {
  EXPECT_EQ(det->put_CurrentStream(stream), S_OK);
  GUID major = GUID_NULL;
  EXPECT_EQ(det->get_StreamType(&major), S_OK);
  return major;
}

// The index of the stream with the major type, or -1.
LONG FindStream(IMediaDet* det, REFGUID major) {
  for (LONG i = 0; i < Streams(det); ++i)
    if (MajorType(det, i) == major) return i;
  return -1;
}

std::u16string FileName(IMediaDet* det) {
  BSTR name = nullptr;
  EXPECT_EQ(det->get_Filename(&name), S_OK);
  std::u16string text = name ? name : u"";
  SysFreeString(name);
  return text;
}

TEST(MediaDet, EmptyDetectorHasNoStreams) {
  ComPtr<IMediaDet> det = NewDetector();
  ASSERT_TRUE(det);
  EXPECT_EQ(Streams(det.Get()), 0);
  EXPECT_EQ(FileName(det.Get()), u"");
  GUID major;
  EXPECT_EQ(det->get_StreamType(&major), E_INVALIDARG);
  EXPECT_EQ(det->put_CurrentStream(0), E_INVALIDARG);
  double value = -1;
  EXPECT_EQ(det->get_StreamLength(&value), E_INVALIDARG);
  EXPECT_EQ(det->get_OutputStreams(nullptr), E_POINTER);
  EXPECT_EQ(det->put_Filename(nullptr), E_POINTER);
  ComPtr<IUnknown> filter;
  EXPECT_EQ(det->get_Filter(&filter), S_OK);
  EXPECT_FALSE(filter);
}

TEST(MediaDet, Mp4HasVideoAndAudio) {
  KINETRA_NEED_MEDIA();
  ComPtr<IMediaDet> det = NewDetector();
  Bstr name(MediaFiles::Get().mp4);
  ASSERT_EQ(det->put_Filename(name.value), S_OK);
  EXPECT_EQ(FileName(det.Get()), name.value);
  ASSERT_EQ(Streams(det.Get()), 2);
  const LONG video = FindStream(det.Get(), MEDIATYPE_Video);
  const LONG audio = FindStream(det.Get(), MEDIATYPE_Audio);
  ASSERT_GE(video, 0);
  ASSERT_GE(audio, 0);

  ASSERT_EQ(det->put_CurrentStream(video), S_OK);
  LONG current = -1;
  EXPECT_EQ(det->get_CurrentStream(&current), S_OK);
  EXPECT_EQ(current, video);
  double fps = 0, length = 0;
  EXPECT_EQ(det->get_FrameRate(&fps), S_OK);
  EXPECT_NEAR(fps, 25.0, 0.01);
  EXPECT_EQ(det->get_StreamLength(&length), S_OK);
  EXPECT_NEAR(length, 2.0, 0.1);

  BSTR text = nullptr;
  ASSERT_EQ(det->get_StreamTypeB(&text), S_OK);
  OLECHAR expected[39];
  StringFromGUID2(MEDIATYPE_Video, expected, 39);
  EXPECT_EQ(std::u16string(text), std::u16string(expected));
  SysFreeString(text);

  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(det->get_StreamMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  ASSERT_NE(mt.pbFormat, nullptr);
  const BITMAPINFOHEADER* header = nullptr;
  if (mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo)
    header = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  else if (mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video)
    header = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->biWidth, 320);
  EXPECT_EQ(std::abs(header->biHeight), 240);
  FreeMediaTypeContents(mt);

  ASSERT_EQ(det->put_CurrentStream(audio), S_OK);
  EXPECT_EQ(det->get_FrameRate(&fps), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(det->get_StreamLength(&length), S_OK);
  EXPECT_NEAR(length, 2.0, 0.1);

  EXPECT_EQ(det->put_CurrentStream(2), E_INVALIDARG);
  EXPECT_EQ(det->put_CurrentStream(-1), E_INVALIDARG);
  EXPECT_EQ(det->get_CurrentStream(&current), S_OK);
  EXPECT_EQ(current, audio);
}

TEST(MediaDet, WavHasOnePcmStream) {
  KINETRA_NEED_MEDIA();
  ComPtr<IMediaDet> det = NewDetector();
  Bstr name(MediaFiles::Get().wav);
  ASSERT_EQ(det->put_Filename(name.value), S_OK);
  ASSERT_EQ(Streams(det.Get()), 1);
  EXPECT_EQ(MajorType(det.Get(), 0), MEDIATYPE_Audio);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(det->get_StreamMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
  ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX) - 2);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  EXPECT_EQ(wave->nSamplesPerSec, 44100u);
  EXPECT_EQ(wave->nChannels, 1);
  EXPECT_EQ(wave->wBitsPerSample, 16);
  FreeMediaTypeContents(mt);
  double length = 0;
  EXPECT_EQ(det->get_StreamLength(&length), S_OK);
  EXPECT_NEAR(length, 1.0, 0.05);
}

// Files nothing reads fail without streams; a detector that held a file forgets it.
TEST(MediaDet, UnreadableFilesFail) {
  KINETRA_NEED_MEDIA();
  const MediaFiles& files = MediaFiles::Get();
  for (const std::string& path : {files.noise, files.empty, files.missing}) {
    SCOPED_TRACE(path);
    ComPtr<IMediaDet> det = NewDetector();
    Bstr wav(files.wav);
    ASSERT_EQ(det->put_Filename(wav.value), S_OK);
    Bstr name(path);
    EXPECT_TRUE(FAILED(det->put_Filename(name.value)));
    EXPECT_EQ(Streams(det.Get()), 0);
    EXPECT_EQ(FileName(det.Get()), u"");
    GUID major;
    EXPECT_EQ(det->get_StreamType(&major), E_INVALIDARG);
  }
  ComPtr<IMediaDet> det = NewDetector();
  Bstr nothing("");
  EXPECT_EQ(det->put_Filename(nothing.value), E_INVALIDARG);
}

// A detector reads one file after another.
TEST(MediaDet, NextFileReplacesStreams) {
  KINETRA_NEED_MEDIA();
  ComPtr<IMediaDet> det = NewDetector();
  Bstr mp4(MediaFiles::Get().mp4), wav(MediaFiles::Get().wav);
  ASSERT_EQ(det->put_Filename(mp4.value), S_OK);
  ASSERT_EQ(det->put_CurrentStream(1), S_OK);
  ASSERT_EQ(det->put_Filename(wav.value), S_OK);
  EXPECT_EQ(Streams(det.Get()), 1);
  LONG current = -1;
  EXPECT_EQ(det->get_CurrentStream(&current), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(MajorType(det.Get(), 0), MEDIATYPE_Audio);
}

// A source filter the caller made and loaded is detected in the detector's own graph.
TEST(MediaDet, SourceFilterGiven) {
  KINETRA_NEED_MEDIA();
  // The system filters are registered when the process makes its first graph.
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
  graph = nullptr;
  ComPtr<IMediaDet> det = NewDetector();
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&source)), S_OK);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(Query(source.Get(), std::addressof(file)), S_OK);
  ASSERT_EQ(file->Load(Utf8ToUtf16(MediaFiles::Get().mp4).c_str(), nullptr), S_OK);
  ASSERT_EQ(det->put_Filter(source.Get()), S_OK);
  EXPECT_EQ(Streams(det.Get()), 2);
  ComPtr<IUnknown> held;
  ASSERT_EQ(det->get_Filter(&held), S_OK);
  EXPECT_TRUE(IsSameObject(held.Get(), source.Get()));
  EXPECT_EQ(det->put_Filter(nullptr), E_POINTER);

  // The detector's graph holds the source; another detector cannot take it.
  ComPtr<IMediaDet> other = NewDetector();
  EXPECT_EQ(other->put_Filter(source.Get()), E_INVALIDARG);
  EXPECT_EQ(Streams(other.Get()), 0);
  EXPECT_EQ(Streams(det.Get()), 2);
  // Released by its detector, the filter can be detected again.
  det = nullptr;
  EXPECT_EQ(other->put_Filter(source.Get()), S_OK);
  EXPECT_EQ(Streams(other.Get()), 2);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A 320x240 bottom-up BGR picture (stride 960) from a BMP file ffmpeg wrote.
std::vector<unsigned char> BmpPixels(const std::string& path) {
  const std::vector<unsigned char> file = ReadFile(path);
  if (file.size() < 54) return {};
  const uint32_t offset = Le32(&file[10]);
  if (file.size() != offset + 960 * 240) return {};
  return {file.begin() + offset, file.end()};
}

// Frame n of the clip as ffmpeg decodes it.
std::vector<unsigned char> ReferenceFrame(int n) {
  const std::string path = MediaFiles::Get().Dir() + "/ref" + std::to_string(n) + ".bmp";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + MediaFiles::Get().mp4 +
                              "' -vf 'select=eq(n\\," + std::to_string(n) + ")' -vframes 1 -pix_fmt bgr24 '" + path + "'";
  if (std::system(command.c_str()) != 0) return {};
  return BmpPixels(path);
}

double MeanDifference(const unsigned char* a, const std::vector<unsigned char>& b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); ++i) sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
  return double(sum) / double(b.size());
}

TEST(MediaDet, BitmapGrabMode) {
  KINETRA_NEED_MEDIA();
  ComPtr<IMediaDet> det = NewDetector();
  Bstr wav(MediaFiles::Get().wav);
  ASSERT_EQ(det->put_Filename(wav.value), S_OK);
  EXPECT_EQ(det->EnterBitmapGrabMode(0.0), VFW_E_INVALIDMEDIATYPE);
  ComPtr<ISampleGrabber> grabber;
  EXPECT_EQ(det->GetSampleGrabber(&grabber), VFW_E_WRONG_STATE);

  Bstr mp4(MediaFiles::Get().mp4);
  ASSERT_EQ(det->put_Filename(mp4.value), S_OK);
  const LONG video = FindStream(det.Get(), MEDIATYPE_Video);
  const LONG audio = FindStream(det.Get(), MEDIATYPE_Audio);
  ASSERT_GE(video, 0);
  ASSERT_EQ(det->put_CurrentStream(video), S_OK);
  LONG size = 0;
  ASSERT_EQ(det->GetBitmapBits(0.0, &size, nullptr, 320, 240), S_OK);
  ASSERT_EQ(size, LONG(sizeof(BITMAPINFOHEADER) + 960 * 240));
  EXPECT_EQ(det->GetBitmapBits(0.0, &size, nullptr, 0, 240), E_INVALIDARG);

  // Frames at 1 s, 0 s and 1.5 s (frames 25, 0 and 37) as ffmpeg decodes them; each grab
  // is nearest to its own frame.
  const std::vector<std::pair<double, int>> grabs = {{1.0, 25}, {0.0, 0}, {1.5, 37}};
  std::vector<std::vector<unsigned char>> references;
  for (const auto& grab : grabs) references.push_back(ReferenceFrame(grab.second));
  for (size_t i = 0; i < grabs.size(); ++i) {
    const double seconds = grabs[i].first;
    SCOPED_TRACE(seconds);
    std::vector<char> buffer(size_t(size), 0);
    LONG length = size;
    ASSERT_EQ(det->GetBitmapBits(seconds, &length, buffer.data(), 320, 240), S_OK);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(buffer.data());
    EXPECT_EQ(header->biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header->biWidth, 320);
    EXPECT_EQ(header->biHeight, 240);
    EXPECT_EQ(header->biBitCount, 24);
    const auto* bits = reinterpret_cast<const unsigned char*>(buffer.data()) + sizeof(BITMAPINFOHEADER);
    ASSERT_FALSE(references[i].empty());
    const double own = MeanDifference(bits, references[i]);
    EXPECT_LT(own, 2.0);
    for (size_t j = 0; j < grabs.size(); ++j) {
      if (j == i) continue;
      EXPECT_LT(own, MeanDifference(bits, references[j])) << "nearer to frame " << grabs[j].second;
    }
  }
  ASSERT_EQ(det->GetSampleGrabber(&grabber), S_OK);
  EXPECT_TRUE(grabber);

  // A scaled picture written as a BMP file.
  const std::string path = MediaFiles::Get().Dir() + "/det.bmp";
  Bstr file(path);
  ASSERT_EQ(det->WriteBitmapBits(0.5, 80, 60, file.value), S_OK);
  const std::vector<unsigned char> bmp = ReadFile(path);
  ASSERT_EQ(bmp.size(), 14 + 40 + 240u * 60);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(&bmp[2]), bmp.size());
  EXPECT_EQ(Le32(&bmp[10]), 54u);
  EXPECT_EQ(Le32(&bmp[18]), 80u);
  EXPECT_EQ(Le32(&bmp[22]), 60u);

  std::vector<char> buffer(static_cast<size_t>(size));
  LONG length = size;
  EXPECT_EQ(det->GetBitmapBits(30.0, &length, buffer.data(), 320, 240), E_INVALIDARG);  // past the end
  length = 10;
  EXPECT_EQ(det->GetBitmapBits(0.0, &length, buffer.data(), 320, 240), E_OUTOFMEMORY);
  ASSERT_EQ(det->put_CurrentStream(audio), S_OK);
  EXPECT_EQ(det->EnterBitmapGrabMode(0.0), E_INVALIDARG);  // the mode serves the video stream
  // A new file ends the mode.
  ASSERT_EQ(det->put_Filename(mp4.value), S_OK);
  EXPECT_EQ(det->GetSampleGrabber(&grabber), VFW_E_WRONG_STATE);
}

// Every frame of clip as ffmpeg decodes it, in the detector's layout (bottom-up BGR rows
// of a 320x240 picture): the frame showing at a time t of a 25 frames/s clip is number
// floor(25 t).
std::vector<std::vector<unsigned char>> DecodedFrames(const std::string& clip) {
  const std::string path = MediaFiles::Get().Dir() + "/frames.raw";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + clip +
                              "' -vf vflip -pix_fmt bgr24 -f rawvideo '" + path + "'";
  if (std::system(command.c_str()) != 0) return {};
  const std::vector<unsigned char> bytes = ReadFile(path);
  const size_t size = 960 * 240;
  std::vector<std::vector<unsigned char>> frames;
  for (size_t at = 0; at + size <= bytes.size(); at += size) frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
  return frames;
}

// The detector's picture at `seconds`, unscaled (empty on failure, with the result in *hr).
std::vector<unsigned char> Grab(IMediaDet* det, double seconds, HRESULT* hr) {
  std::vector<char> buffer(sizeof(BITMAPINFOHEADER) + 960 * 240);
  LONG length = LONG(buffer.size());
  *hr = det->GetBitmapBits(seconds, &length, buffer.data(), 320, 240);
  if (FAILED(*hr)) return {};
  return {buffer.begin() + sizeof(BITMAPINFOHEADER), buffer.end()};
}

// The frame showing at a time is the one whose interval holds it, up to the last frame of
// the clip (2 s at 25 frames/s: frame n covers n/25 .. (n+1)/25).
TEST(MediaDet, GrabTakesTheFrameShowingAtTheTime) {
  KINETRA_NEED_MEDIA();
  ComPtr<IMediaDet> det = NewDetector();
  Bstr mp4(MediaFiles::Get().mp4);
  ASSERT_EQ(det->put_Filename(mp4.value), S_OK);
  const LONG video = FindStream(det.Get(), MEDIATYPE_Video);
  ASSERT_GE(video, 0);
  ASSERT_EQ(det->put_CurrentStream(video), S_OK);
  const struct {
    double seconds;
    int frame;
  } cases[] = {{0.0, 0}, {0.039, 0}, {0.04, 1}, {1.505, 37}, {1.519, 37}, {1.52, 38}, {1.97, 49}, {1.999, 49}};
  const std::vector<std::vector<unsigned char>> frames = DecodedFrames(MediaFiles::Get().mp4);
  ASSERT_EQ(frames.size(), 50u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    HRESULT hr = S_OK;
    const std::vector<unsigned char> grabbed = Grab(det.Get(), c.seconds, &hr);
    ASSERT_EQ(hr, S_OK);
    const double own = MeanDifference(grabbed.data(), frames[size_t(c.frame)]);
    EXPECT_LT(own, 2.0);
    for (int other : {c.frame - 1, c.frame + 1}) {
      if (other < 0 || other >= 50) continue;
      EXPECT_LT(own, MeanDifference(grabbed.data(), frames[size_t(other)])) << "nearer to frame " << other;
    }
  }
  HRESULT hr = S_OK;
  EXPECT_TRUE(Grab(det.Get(), 2.0, &hr).empty());
  EXPECT_EQ(hr, E_INVALIDARG);  // the end of the last frame: nothing shows there
}

// Formats without an index (MPEG transport and program streams) seek to a key frame at or
// before the time and decode forward: the picture is the one ffmpeg decodes at that time
// from the start, also for the start itself, times between key frames, a key frame's own
// time and the last frame.
TEST(MediaDet, GrabInStreamsWithoutIndexMatchesFfmpeg) {
  KINETRA_NEED_MEDIA();
  const std::string dir = MediaFiles::Get().Dir();
  const struct {
    const char* name;
    const char* codec;
  } clips[] = {{"h264.ts", "-c:v libx264 -g 25 -bf 2"}, {"mpeg2.ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3"},
               {"mpeg2.mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 3"}};
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.name);
    const std::string path = dir + "/" + clip.name;
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 " +
                             std::string(clip.codec) + " -pix_fmt yuv420p '" + path + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ComPtr<IMediaDet> det = NewDetector();
    Bstr name(path);
    ASSERT_EQ(det->put_Filename(name.value), S_OK);
    const LONG video = FindStream(det.Get(), MEDIATYPE_Video);
    ASSERT_GE(video, 0);
    ASSERT_EQ(det->put_CurrentStream(video), S_OK);
    const std::vector<std::vector<unsigned char>> frames = DecodedFrames(path);
    ASSERT_EQ(frames.size(), 75u);
    for (const int frame : {0, 8, 30, 50, 74}) {
      const double seconds = frame / 25.0;
      SCOPED_TRACE(seconds);
      HRESULT hr = S_OK;
      const std::vector<unsigned char> grabbed = Grab(det.Get(), seconds, &hr);
      ASSERT_EQ(hr, S_OK);
      EXPECT_LT(MeanDifference(grabbed.data(), frames[size_t(frame)]), 2.0);
    }
  }
}

}  // namespace
}  // namespace kinetra::test
