// The player application's form driven by synthesised clicks on a real clip: play, pause,
// a seek with the track bar (read back from the grey level of the picture shown, against
// the frame ffmpeg decodes there) and a snapshot, from the form's sample grabber, that
// ffmpeg reads as the picture shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Clips.h"
#include "PlayerForm.h"
#include "Pictures.h"
#include "TestComponents.h"

namespace components_test {
namespace {

// A press and release of the left button at (x, y) in the control.
void ClickAt(TWinControl* control, int x, int y) {
  const HWND h = control->GetHandle();
  SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}
void Click(TWinControl* control) { ClickAt(control, control->GetWidth() / 2, control->GetHeight() / 2); }

// The grey level of the picture's centre as the renderer composes it.
int ShownGrey(TPlayerForm& form) {
  TMemoryStream stream;
  if (!form.Video->VMRGetBitmap(&stream)) return -1;
  // The packed bitmap after the 14-byte file header, in 32-bit aligned memory.
  stream.SetPosition(14);
  std::vector<uint32_t> dib(static_cast<size_t>(stream.GetSize() - 14 + 3) / 4);
  stream.ReadBuffer(dib.data(), stream.GetSize() - 14);
  const kinetra::test::TPicture picture = kinetra::test::FromPackedDib(reinterpret_cast<const BYTE*>(dib.data()));
  if (picture.pixels.empty()) return -1;
  return kinetra::test::Channel(picture.At(picture.width / 2, picture.height / 2), 1);
}

TEST(PlayerTest, ClicksPlayPauseSeekAndSaveASnapshot) {
  TPlayerForm form(nullptr);
  const std::string ramp = ClipPath(Clip::Ramp);
  form.SnapshotFile = (std::filesystem::path(ramp).parent_path() / "player.bmp").string();
  form.Show();
  ASSERT_TRUE(form.Open(ramp)) << form.Status->GetCaption();

  Click(form.PlayButton);
  EXPECT_EQ(form.Graph->GetState(), gsPlaying);
  ASSERT_TRUE(PumpUntil([&] { return form.SeekBar->GetMax() > 0; }));
  Click(form.PauseButton);
  ASSERT_TRUE(PumpUntil([&] { return form.Graph->GetState() == gsPaused; }));

  // A click at three quarters of the seek bar's channel moves there.
  ClickAt(form.SeekBar, form.SeekBar->GetWidth() * 3 / 4, form.SeekBar->GetHeight() / 2);
  const double seconds = 4.0 * form.SeekBar->GetPosition() / form.SeekBar->GetMax();
  ASSERT_GT(seconds, 2.0);
  const int expected = DecodedGreyAt(ramp, seconds);
  ASSERT_GE(expected, 0);
  EXPECT_TRUE(PumpUntil([&] { return std::abs(ShownGrey(form) - expected) <= 3; }))
      << ShownGrey(form) << " vs " << expected;

  // The snapshot is the grabber's picture: the clip's own size, the frame shown.
  Click(form.SnapshotButton);
  EXPECT_EQ(form.Status->GetCaption(), "saved " + form.SnapshotFile);
  const kinetra::test::TPicture saved = kinetra::test::DecodeFirstFrame(form.SnapshotFile);
  ASSERT_EQ(saved.width, 66);
  ASSERT_EQ(saved.height, 38);
  EXPECT_EQ(kinetra::test::Channel(saved.At(33, 19), 1), ShownGrey(form));
  std::remove(form.SnapshotFile.c_str());
  Click(form.StopButton);
  EXPECT_EQ(form.Graph->GetState(), gsStopped);
}

}  // namespace
}  // namespace components_test
