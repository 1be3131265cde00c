// The line-21 caption decoders fed by a source of known caption byte pairs: the text in
// the decoder's caption memory, and the picture it puts out carrying boxes and glyphs
// exactly in the rows of that text; damaged pairs are dropped; the decoders' settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "GraphHelpers.h"
#include "Line21PairSource.h"
#include "VmrFixtures.h"
#include "com/Variant.h"
#include "dshow/Line21.h"

namespace kinetra::test {
namespace {

constexpr LONG kWidth = 320, kHeight = 240;
// The caption grid in a 320 x 240 picture: rows of 15 pixels from y = 7.
constexpr LONG kRowTop = 7, kRowHeight = 15;

// After the pop-on caption, two roll-up lines: the first rolls up to row 14.
std::vector<BYTE> RollUpPairs() {
  std::vector<BYTE> pairs = PopOnPairs();
  AddControl(pairs, 0x14, 0x25);  // RU2
  AddControl(pairs, 0x14, 0x60);  // row 15
  AddText(pairs, "ROLL UP");
  AddControl(pairs, 0x14, 0x2D);  // CR
  AddText(pairs, "LINE 2");
  return pairs;
}

// The pop-on caption with damaged and unknown pairs among its characters.
std::vector<BYTE> DamagedPairs() {
  std::vector<BYTE> clean = PopOnPairs();
  const std::vector<BYTE> noise = {
      0x14, 0xAC,  // EDM with a parity error in the first byte
      0x94, 0x2C,  // EDM with a parity error in the second byte
      0x5A, 0xDA,  // "ZZ" with a parity error in the first byte
      0x92, 0xA5,  // an extended character: not decoded
      0x01, 0x85,  // XDS data
      0x80, 0x80,  // padding
  };
  // After "HE" (the RCL, ENM and PAC pairs come twice: 12 pairs of bytes).
  clean.insert(clean.begin() + 14, noise.begin(), noise.end());
  return clean;
}

// The same pairs in GOP user-data packets, two pairs of pairs each.
std::vector<std::vector<BYTE>> GopSamples(const std::vector<BYTE>& pairs) {
  std::vector<std::vector<BYTE>> samples;
  for (size_t k = 0; k < pairs.size(); k += 4) {
    std::vector<BYTE> packet = {'C', 'C', 0x01, 0xF8, 0x82};
    for (size_t p = k; p < k + 4; p += 2) {
      const bool have = p + 1 < pairs.size();
      packet.insert(packet.end(), {0xFF, have ? pairs[p] : BYTE{0x80}, have ? pairs[p + 1] : BYTE{0x80}});
      packet.insert(packet.end(), {0xFE, 0x80, 0x80});
    }
    samples.push_back(packet);
  }
  return samples;
}

struct TDecoderRun {
  std::vector<std::u16string> rows;  // 1..15 at 0..14
  AM_LINE21_CCSTYLE style = AM_L21_CCSTYLE_Invalid;
  std::vector<BYTE> picture;         // the last one put out
  size_t pictures = 0;
};

// source -> decoder -> sample grabber -> null renderer, without a clock, to the end.
// configure, when given, sets the decoder up before it connects.
TDecoderRun Decode(REFCLSID decoderClass, const GUID& subtype, std::vector<std::vector<BYTE>> samples,
                   const std::function<void(IAMLine21Decoder*)>& configure = {}) {
  TDecoderRun run;
  ComPtr<IGraphBuilder> graph = NewGraph();
  if (!graph) return run;
  ComPtr<TLine21PairSource> source(new TLine21PairSource(subtype, std::move(samples)));
  EXPECT_EQ(graph->AddFilter(source.Get(), u"Pairs"), S_OK);
  ComPtr<IBaseFilter> decoder = AddNew(graph.Get(), decoderClass, u"Line 21");
  ComPtr<IBaseFilter> grabberFilter = AddNew(graph.Get(), CLSID_SampleGrabber, u"Grabber");
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Sink");
  if (!decoder || !grabberFilter || !sink) return run;
  ComPtr<IAMLine21Decoder> settings;
  EXPECT_EQ(Query(decoder.Get(), std::addressof(settings)), S_OK);
  if (settings && configure) configure(settings.Get());
  EXPECT_EQ(ConnectFilters(graph.Get(), source.Get(), decoder.Get()), S_OK);
  EXPECT_EQ(ConnectFilters(graph.Get(), decoder.Get(), grabberFilter.Get()), S_OK);
  EXPECT_EQ(ConnectFilters(graph.Get(), grabberFilter.Get(), sink.Get()), S_OK);
  TRecordingCallback callback;
  ComPtr<ISampleGrabber> grabber;
  EXPECT_EQ(Query(grabberFilter.Get(), std::addressof(grabber)), S_OK);
  ComPtr<IMediaFilter> graphFilter;
  EXPECT_EQ(Query(graph.Get(), std::addressof(graphFilter)), S_OK);
  if (!grabber || !graphFilter) return run;
  EXPECT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  EXPECT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  EXPECT_TRUE(RunToCompletion(graph.Get()));
  grabber->SetCallback(nullptr, 1);
  ComPtr<ILine21CaptionText> text;
  EXPECT_EQ(Query(decoder.Get(), std::addressof(text)), S_OK);
  if (!text) return run;
  for (LONG r = 1; r <= 15; ++r) {
    BSTR row = nullptr;
    EXPECT_EQ(text->GetShownRow(r, &row), S_OK);
    run.rows.emplace_back(row ? row : u"");
    SysFreeString(row);
  }
  EXPECT_EQ(text->GetCaptionStyle(&run.style), S_OK);
  run.picture = callback.LastBytes();
  run.pictures = callback.Count();
  return run;
}

std::vector<std::u16string> Rows(std::initializer_list<std::pair<int, std::u16string>> shown) {
  std::vector<std::u16string> rows(15);
  for (const auto& [row, text] : shown) rows[static_cast<size_t>(row - 1)] = text;
  return rows;
}

uint32_t PixelAt(const std::vector<BYTE>& picture, LONG x, LONG y) {
  uint32_t p;
  std::memcpy(&p, picture.data() + (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4, 4);
  return p;
}

// The caption rows in whose bands the picture has visible (alpha) pixels; and whether
// some of them are light (glyphs, drawn white) rather than the black box.
std::set<int> VisibleRows(const std::vector<BYTE>& picture, bool* glyphs) {
  std::set<int> rows;
  *glyphs = false;
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) {
      const uint32_t p = PixelAt(picture, x, y);
      if ((p >> 24) == 0) continue;
      const LONG row = y < kRowTop ? 0 : (y - kRowTop) / kRowHeight + 1;
      rows.insert(static_cast<int>(row));
      if ((p & 0xFF) > 128 && (p >> 8 & 0xFF) > 128 && (p >> 16 & 0xFF) > 128) *glyphs = true;
    }
  return rows;
}

struct TCaptionCase {
  const char* name;
  std::vector<BYTE> pairs;
  std::vector<std::u16string> rows;
  AM_LINE21_CCSTYLE style;
  std::set<int> pictureRows;
};

TEST(Line21Decoder, CaptionsShowInTheirRows) {
  const TCaptionCase cases[] = {
      {"pop-on", PopOnPairs(), Rows({{14, u"    HELLO 608"}}), AM_L21_CCSTYLE_PopOn, {14}},
      {"roll-up", RollUpPairs(), Rows({{14, u"ROLL UP"}, {15, u"LINE 2"}}), AM_L21_CCSTYLE_RollUp, {14, 15}},
      {"damaged", DamagedPairs(), Rows({{14, u"    HELLO 608"}}), AM_L21_CCSTYLE_PopOn, {14}},
  };
  for (const GUID* decoder : {&CLSID_Line21Decoder, &CLSID_Line21Decoder2})
    for (const TCaptionCase& c : cases) {
      SCOPED_TRACE(c.name);
      const TDecoderRun run = Decode(*decoder, MEDIASUBTYPE_Line21_BytePair, PairSamples(c.pairs));
      EXPECT_EQ(run.rows, c.rows);
      EXPECT_EQ(run.style, c.style);
      ASSERT_EQ(run.picture.size(), static_cast<size_t>(kWidth * kHeight * 4));
      bool glyphs = false;
      EXPECT_EQ(VisibleRows(run.picture, &glyphs), c.pictureRows);
      EXPECT_TRUE(glyphs);
      // A picture goes out at the start and then only when the screen changed: far fewer
      // than the samples.
      EXPECT_LT(run.pictures, c.pairs.size() / 4);
    }
}

TEST(Line21Decoder, GopPacketsCarryTheSameCaption) {
  const TDecoderRun run = Decode(CLSID_Line21Decoder, MEDIASUBTYPE_Line21_GOPPacket, GopSamples(PopOnPairs()));
  EXPECT_EQ(run.rows, Rows({{14, u"    HELLO 608"}}));
  bool glyphs = false;
  EXPECT_EQ(VisibleRows(run.picture, &glyphs), std::set<int>({14}));
}

TEST(Line21Decoder, TransparentModeDrawsOnlyTheGlyphs) {
  const TDecoderRun run =
      Decode(CLSID_Line21Decoder, MEDIASUBTYPE_Line21_BytePair, PairSamples(PopOnPairs()), [](IAMLine21Decoder* d) {
        EXPECT_EQ(d->SetDrawBackgroundMode(AM_L21_DRAWBGMODE_Transparent), S_OK);
      });
  ASSERT_EQ(run.picture.size(), static_cast<size_t>(kWidth * kHeight * 4));
  bool glyphs = false;
  EXPECT_EQ(VisibleRows(run.picture, &glyphs), std::set<int>({14}));
  EXPECT_TRUE(glyphs);
  // Column 4 starts at x = 16 + 4 * 9; the cell before it holds the opaque box's edge
  // in opaque mode and nothing here.
  for (LONG y = kRowTop + 13 * kRowHeight; y < kRowTop + 14 * kRowHeight; ++y)
    EXPECT_EQ(PixelAt(run.picture, 16 + 3 * 9 + 4, y) >> 24, 0u);
}

// Every possible pair in one sample, and pseudo-random pairs one per sample (raw bytes,
// channel-1 control pairs and characters with parity): nothing breaks, rows stay in
// bounds, and the noise did draw captions.
TEST(Line21Decoder, EveryPairIsSafe) {
  std::vector<BYTE> all;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) all.insert(all.end(), {static_cast<BYTE>(a), static_cast<BYTE>(b)});
  std::vector<BYTE> noise;
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<BYTE>(seed >> 24);
  };
  for (int k = 0; k < 1000; ++k) {
    const BYTE kind = next() % 4, a = next(), b = next();
    if (kind == 0) {
      noise.insert(noise.end(), {a, b});
    } else if (kind == 1) {
      noise.insert(noise.end(), {WithParity(static_cast<BYTE>(0x10 | (a & 0x07))), WithParity(b)});
    } else {
      noise.insert(noise.end(), {WithParity(static_cast<BYTE>(0x20 | a)), WithParity(static_cast<BYTE>(0x20 | b))});
    }
  }
  for (std::vector<std::vector<BYTE>> samples : {std::vector<std::vector<BYTE>>{all}, PairSamples(noise)}) {
    const size_t count = samples.size();
    const TDecoderRun run = Decode(CLSID_Line21Decoder, MEDIASUBTYPE_Line21_BytePair, std::move(samples));
    ASSERT_EQ(run.rows.size(), 15u);
    for (const std::u16string& row : run.rows) EXPECT_LE(row.size(), 32u);
    if (count > 1) {
      EXPECT_GT(run.pictures, 1u);
    }
  }
}

TEST(Line21Decoder, Settings) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> decoder = AddNew(graph.Get(), CLSID_Line21Decoder, u"Line 21");
  ComPtr<IAMLine21Decoder> d;
  ASSERT_EQ(Query(decoder.Get(), std::addressof(d)), S_OK);
  AM_LINE21_CCLEVEL level{};
  EXPECT_EQ(d->GetDecoderLevel(&level), S_OK);
  EXPECT_EQ(level, AM_L21_CCLEVEL_TC2);
  AM_LINE21_CCSERVICE service{};
  EXPECT_EQ(d->GetCurrentService(&service), S_OK);
  EXPECT_EQ(service, AM_L21_CCSERVICE_Caption1);
  EXPECT_EQ(d->SetCurrentService(AM_L21_CCSERVICE_Caption2), S_OK);
  EXPECT_EQ(d->SetCurrentService(AM_L21_CCSERVICE_Text1), E_NOTIMPL);
  EXPECT_EQ(d->SetCurrentService(static_cast<AM_LINE21_CCSERVICE>(7)), E_INVALIDARG);
  EXPECT_EQ(d->SetCurrentService(AM_L21_CCSERVICE_DefChannel), S_OK);
  EXPECT_EQ(d->GetCurrentService(&service), S_OK);
  EXPECT_EQ(service, AM_L21_CCSERVICE_Caption1);
  AM_LINE21_CCSTATE state{};
  EXPECT_EQ(d->GetServiceState(&state), S_OK);
  EXPECT_EQ(state, AM_L21_CCSTATE_On);
  EXPECT_EQ(d->SetServiceState(static_cast<AM_LINE21_CCSTATE>(2)), E_INVALIDARG);
  BITMAPINFOHEADER h{};
  EXPECT_EQ(d->GetOutputFormat(&h), S_OK);
  EXPECT_EQ(std::vector<LONG>({h.biWidth, h.biHeight, h.biBitCount}), std::vector<LONG>({320, -240, 32}));
  BITMAPINFO wanted{};
  wanted.bmiHeader = h;
  wanted.bmiHeader.biWidth = 641;
  wanted.bmiHeader.biHeight = 481;
  EXPECT_EQ(d->SetOutputFormat(&wanted), S_OK);
  EXPECT_EQ(d->GetOutputFormat(&h), S_OK);
  EXPECT_EQ(std::vector<LONG>({h.biWidth, h.biHeight}), std::vector<LONG>({641, -481}));
  wanted.bmiHeader.biBitCount = 16;
  EXPECT_EQ(d->SetOutputFormat(&wanted), E_INVALIDARG);
  EXPECT_EQ(d->SetOutputFormat(nullptr), S_OK);
  DWORD color = 1;
  EXPECT_EQ(d->SetBackgroundColor(0x123456), S_OK);
  EXPECT_EQ(d->GetBackgroundColor(&color), S_OK);
  EXPECT_EQ(color, 0x123456u);
  BOOL redraw = TRUE;
  EXPECT_EQ(d->GetRedrawAlways(&redraw), S_OK);
  EXPECT_EQ(redraw, FALSE);
  AM_LINE21_DRAWBGMODE mode{};
  EXPECT_EQ(d->GetDrawBackgroundMode(&mode), S_OK);
  EXPECT_EQ(mode, AM_L21_DRAWBGMODE_Opaque);
  EXPECT_EQ(d->SetDrawBackgroundMode(static_cast<AM_LINE21_DRAWBGMODE>(3)), E_INVALIDARG);
}

// Caption 2 is decoded when chosen; caption 1's pairs then show nothing; service off
// shows nothing either, while the memory still follows the captions.
TEST(Line21Decoder, ServiceAndStateChooseWhatShows) {
  std::vector<BYTE> second;
  for (size_t k = 0; k < PopOnPairs().size(); k += 2) {
    const BYTE first = PopOnPairs()[k];
    const bool control = ((first & 0x7F) >= 0x10 && (first & 0x7F) <= 0x17);
    second.push_back(control ? WithParity(static_cast<BYTE>((first & 0x7F) | 0x08)) : first);
    second.push_back(PopOnPairs()[k + 1]);
  }
  struct Case {
    AM_LINE21_CCSERVICE service;
    AM_LINE21_CCSTATE state;
    std::vector<BYTE> pairs;
    std::u16string row14;
    bool pictureShows;
  };
  const Case cases[] = {{AM_L21_CCSERVICE_Caption2, AM_L21_CCSTATE_On, second, u"    HELLO 608", true},
                        {AM_L21_CCSERVICE_Caption2, AM_L21_CCSTATE_On, PopOnPairs(), u"", false},
                        {AM_L21_CCSERVICE_Caption1, AM_L21_CCSTATE_Off, PopOnPairs(), u"    HELLO 608", false}};
  for (const Case& c : cases) {
    const TDecoderRun run =
        Decode(CLSID_Line21Decoder, MEDIASUBTYPE_Line21_BytePair, PairSamples(c.pairs), [&](IAMLine21Decoder* d) {
          EXPECT_EQ(d->SetCurrentService(c.service), S_OK);
          EXPECT_EQ(d->SetServiceState(c.state), S_OK);
        });
    ASSERT_EQ(run.rows.size(), 15u);
    EXPECT_EQ(run.rows[13], c.row14);
    bool glyphs = false;
    EXPECT_EQ(VisibleRows(run.picture, &glyphs).empty(), !c.pictureShows);
  }
}

// video -> first-generation mixing renderer, caption pairs -> Line 21 Decoder 2 -> its
// second stream, brought to the front: the renderer shows the video with the caption in
// row 14 only.
TEST(Line21Decoder, TheSecondDecoderShowsCaptionsInTheMixingRenderer) {
  const std::string clip = MakeClip("line21_vmr", "smptebars=size=160x120");
  ASSERT_FALSE(clip.empty());
  const TPicture video = DecodeFirstFrame(clip);
  TVmrGraph g(VMR9Mode_Windowless, 2, CLSID_VideoMixingRenderer);
  ASSERT_TRUE(g.vmr);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ComPtr<TLine21PairSource> source(new TLine21PairSource(MEDIASUBTYPE_Line21_BytePair, PairSamples(PopOnPairs())));
  ASSERT_EQ(g.graph->AddFilter(source.Get(), u"Pairs"), S_OK);
  ComPtr<IBaseFilter> decoder = AddNew(g.graph.Get(), CLSID_Line21Decoder2, u"Line 21 Decoder 2");
  ASSERT_TRUE(decoder);
  ASSERT_EQ(ConnectFilters(g.graph.Get(), source.Get(), decoder.Get()), S_OK);
  ASSERT_EQ(g.graph->Connect(GetOutPin(decoder.Get(), 0).Get(), GetInPin(g.vmr.Get(), 1).Get()), S_OK);
  ComPtr<IVMRMixerControl9> mixer;
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(mixer)), S_OK);
  ASSERT_EQ(mixer->SetZOrder(1, 0), S_OK);
  ASSERT_TRUE(g.RunToCompletion());
  const TPicture shown = CurrentImage(g.vmr.Get());
  ASSERT_EQ(shown.width, 160);
  // Row 14 of the 320 x 240 caption picture is y 202..216 there: 101..108 here.
  const std::set<LONG> changed = RowsThatDiffer(shown, video);
  ASSERT_FALSE(changed.empty());
  EXPECT_GE(*changed.begin(), 100);
  EXPECT_LE(*changed.rbegin(), 109);
  EXPECT_GE(changed.size(), 6u);
}

// Intelligent connection renders a caption stream into the graph's mixing renderer
// through Line 21 Decoder 2, taken from the registered filters; with the classic decoder
// in the graph already, through that one.
TEST(Line21Decoder, ACaptionStreamRendersThroughADecoder) {
  for (const bool classicFirst : {false, true}) {
    SCOPED_TRACE(classicFirst ? "classic in the graph" : "from the registered filters");
    TVmrGraph g(VMR9Mode_Windowless, 2, CLSID_VideoMixingRenderer);
    ASSERT_TRUE(g.vmr);
    ComPtr<TLine21PairSource> source(new TLine21PairSource(MEDIASUBTYPE_Line21_BytePair, PairSamples(PopOnPairs())));
    ASSERT_EQ(g.graph->AddFilter(source.Get(), u"Pairs"), S_OK);
    if (classicFirst) {
      ASSERT_TRUE(AddNew(g.graph.Get(), CLSID_Line21Decoder, u"Line21 Decoder"));
    }
    ASSERT_TRUE(SUCCEEDED(g.graph->Render(GetOutPin(source.Get(), 0).Get())));
    ComPtr<IPin> decoderIn;
    ASSERT_EQ(GetOutPin(source.Get(), 0)->ConnectedTo(&decoderIn), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(decoderIn->QueryPinInfo(&info), S_OK);
    ComPtr<IBaseFilter> decoder;
    decoder.Attach(info.pFilter);
    CLSID clsid{};
    ASSERT_EQ(decoder->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, classicFirst ? CLSID_Line21Decoder : CLSID_Line21Decoder2);
    ComPtr<IPin> rendererIn;
    ASSERT_EQ(GetOutPin(decoder.Get(), 0)->ConnectedTo(&rendererIn), S_OK);
    PIN_INFO rendererInfo{};
    ASSERT_EQ(rendererIn->QueryPinInfo(&rendererInfo), S_OK);
    EXPECT_EQ(rendererInfo.pFilter, g.vmr.Get());
    rendererInfo.pFilter->Release();
  }
}

}  // namespace
}  // namespace kinetra::test
