// kinetra-player: plays a media file in a window built from the library's components.
//
//   kinetra-player FILE                 play FILE; the window's buttons drive it
//   kinetra-player --auto [--snapshot PATH] FILE
//                                       play FILE for a second, save a snapshot (default
//                                       snapshot.bmp) and quit by itself
//   kinetra-player --help               this usage
//
// With QT_QPA_PLATFORM=offscreen it runs without a display. Exit status 1 when the file
// cannot be played or the self-driven run does not reach its snapshot.
#include <cstdio>
#include <cstring>
#include <string>

#include "PlayerForm.h"
#include "com/Com.h"
#include "win32/QtBridge.h"

namespace {

constexpr char kUsage[] = "usage: kinetra-player [--auto] [--snapshot PATH] FILE\n";

}  // namespace

int main(int argc, char** argv) {
  bool automatic = false;
  std::string file, snapshot = "snapshot.bmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s"
                  "Plays FILE in a window built from the library's components: open, play, pause,\n"
                  "stop, seek, volume, balance, rate, full screen, a snapshot to a BMP file.\n"
                  "  --auto           play for a second, save the snapshot and quit\n"
                  "  --snapshot PATH  where the snapshot goes (default snapshot.bmp)\n",
                  kUsage);
      return 0;
    }
    if (std::strcmp(argv[i], "--auto") == 0) {
      automatic = true;
    } else if (std::strcmp(argv[i], "--snapshot") == 0 && i + 1 < argc) {
      snapshot = argv[++i];
    } else if (argv[i][0] == '-' || !file.empty()) {
      std::fprintf(stderr, "%sTry 'kinetra-player --help'.\n", kUsage);
      return 2;
    } else {
      file = argv[i];
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "%sTry 'kinetra-player --help'.\n", kUsage);
    return 2;
  }
  kinetra::EnsureApplication(argc, argv);
  CoInitialize(nullptr);
  int status = 0;
  {
    TPlayerForm form(nullptr);
    form.SnapshotFile = snapshot;
    form.Graph->OnGraphComplete = [&](TObject*, HRESULT, IBaseFilter*) {
      form.Graph->Stop();
      if (automatic) Application->Terminate();
    };
    form.Show();
    if (!form.Open(file)) {
      std::fprintf(stderr, "%s\n", form.Status->GetCaption().c_str());
      status = 1;
    } else {
      if (automatic) {
        status = 1;
        form.SeekBar->SetOnTimer([&](TObject*, DWORD current, DWORD) {
          if (current < 1000 || status == 0) return;
          form.PauseButton->Click();
          form.SnapshotButton->Click();
          std::printf("%s\n", form.Status->GetCaption().c_str());
          status = form.Status->GetCaption() == "saved " + snapshot ? 0 : 1;
          Application->Terminate();
        });
      }
      form.PlayButton->Click();
      Application->Run();
    }
  }
  CoUninitialize();
  return status;
}
