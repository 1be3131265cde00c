// Several streams mixed: a second file rendered into the renderer's second input is
// composed in Z order with its alpha into its output rectangle.
#include <gtest/gtest.h>

#include <ostream>

#include "VmrFixtures.h"
#include "dshow/Errors.h"

namespace kinetra::test {
namespace {

// The lower Z is nearer the viewer: with back 1 and front 0 red lies over blue, with 0 and 1 blue
// covers it.
struct MixCase {
  DWORD backZ, frontZ;  // Z of stream 0 (blue, whole picture) and of stream 1 (red, quarter)
  bool redShows;
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << "back " << c.backZ << ", front " << c.frontZ; }

class Mixing : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixing, StreamsAreComposedInZOrderWithTheirAlpha) {
  const MixCase c = GetParam();
  const std::string blue = MakeClip("blue", "color=c=blue:size=160x120");
  const std::string red = MakeClip("red", "color=c=red:size=80x60");
  ASSERT_FALSE(blue.empty() || red.empty());
  TVmrGraph g(VMR9Mode_Windowless, 2);
  ASSERT_TRUE(g.vmr);
  DWORD streams = 0;
  ASSERT_EQ(g.config->GetNumberOfStreams(&streams), S_OK);
  EXPECT_EQ(streams, 2u);
  ComPtr<IVMRMixerControl9> mixer;
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(mixer)), S_OK);
  // With two streams the valid numbers are 0 and 1, and alpha may not be negative. Both refusals
  // leave the mixer usable for the settings that follow.
  EXPECT_EQ(mixer->SetAlpha(2, 1.0f), E_INVALIDARG);
  EXPECT_EQ(mixer->SetAlpha(1, -0.1f), E_INVALIDARG);
  ASSERT_EQ(mixer->SetAlpha(1, 0.5f), S_OK);
  // Half of 160 x 120 is 80 x 60, the red clip's own size, so red is not scaled and can be
  // compared pixel by pixel.
  const VMR9NormalizedRect quarter{0.0f, 0.0f, 0.5f, 0.5f};
  ASSERT_EQ(mixer->SetOutputRect(1, &quarter), S_OK);
  ASSERT_EQ(mixer->SetZOrder(0, c.backZ), S_OK);
  ASSERT_EQ(mixer->SetZOrder(1, c.frontZ), S_OK);
  // The order of the two calls matters: the settings above expect blue on stream 0 and red on
  // stream 1.
  ASSERT_TRUE(SUCCEEDED(g.Render(blue)));
  ASSERT_TRUE(SUCCEEDED(g.Render(red)));
  ASSERT_TRUE(PinNamed(g.vmr.Get(), u"In1"));
  ASSERT_TRUE(g.RunToCompletion());

  const TPicture mixed = CurrentImage(g.vmr.Get());
  ASSERT_EQ(mixed.width, 160);
  const TPicture b = DecodeFirstFrame(blue), r = DecodeFirstFrame(red);
  for (LONG y = 0; y < 120; ++y)
    for (LONG x = 0; x < 160; ++x) {
      const uint32_t p = mixed.At(x, y), under = b.At(x, y);
      if (c.redShows && x < 80 && y < 60) {
        const uint32_t over = r.At(x, y);
        // Alpha 0.5 makes the result the mean of both layers: 255 over 0 gives 127, and the
        // tolerance of 1 allows rounding either way.
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(Channel(p, k), (Channel(over, k) + Channel(under, k)) / 2, 1) << x << "," << y;
      } else {
        // Outside the quarter, or with blue in front at its untouched alpha, the blue frame must
        // come through bit for bit.
        ASSERT_EQ(p, under) << x << "," << y;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(ZOrders, Mixing, ::testing::Values(MixCase{1, 0, true}, MixCase{0, 1, false}));

}  // namespace
}  // namespace kinetra::test
