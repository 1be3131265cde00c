// The media detector over real files: streams, their types, lengths and frame rates, and
// files nothing can read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "MediaFiles.h"
#include "com/Com.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Qedit.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MediaFiles);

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
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&source)), S_OK);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(Query(source.Get(), std::addressof(file)), S_OK);
  ASSERT_EQ(file->Load(Utf8ToUtf16(MediaFiles::Get().mp4).c_str(), nullptr), S_OK);
  ComPtr<IMediaDet> det = NewDetector();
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

}  // namespace
}  // namespace kinetra::test
