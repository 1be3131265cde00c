// kinetra-designer: a form designer for the library's components.
//
//   kinetra-designer [FORM]          design FORM (or a new form)
//   kinetra-designer --run FORM      run FORM without the designer; ends when its window closes
//   --play MEDIA                     Run plays MEDIA in the form's first TFilterGraph
//   --until-complete                 with --run: close the form when MEDIA has played to its end
//   --package PATH                   the design plug-in (default: KinetraDesign beside the libraries)
//   --help                           this text
//
// With QT_QPA_PLATFORM=offscreen it runs without a display. Exit status 1 when the plug-in
// cannot be loaded or the form cannot be opened or run, 2 for wrong arguments.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "DesignerWindow.h"
#include "com/Com.h"
#include "designer/DesignPackage.h"
#include "vcl/Forms.h"
#include "win32/QtBridge.h"
#include "win32/Unicode.h"

namespace {

const char kUsage[] =
    "usage: kinetra-designer [--package PATH] [--play MEDIA] [FORM]\n"
    "       kinetra-designer --run FORM [--play MEDIA [--until-complete]] [--package PATH]\n"
    "  FORM             a form file (text or binary) to design or run\n"
    "  --run FORM       run the form without the designer; ends when its window is closed\n"
    "  --play MEDIA     Run renders and plays MEDIA in the form's first TFilterGraph\n"
    "  --until-complete with --run: close the form when MEDIA has played to its end\n"
    "  --package PATH   the design plug-in to load (default: KinetraDesign beside the libraries)\n"
    "  --help           show this text\n";

struct Options {
  std::string form, media, package;
  bool run = false, untilComplete = false;
};

// False for wrong arguments.
bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--run") {
      options.run = true;
      if (!value(options.form)) return false;
    } else if (arg == "--play") {
      if (!value(options.media)) return false;
    } else if (arg == "--package") {
      if (!value(options.package)) return false;
    } else if (arg == "--until-complete") {
      options.untilComplete = true;
    } else if (!arg.empty() && arg[0] != '-' && options.form.empty()) {
      options.form = arg;
    } else {
      return false;
    }
  }
  return !options.untilComplete || (options.run && !options.media.empty());
}

std::string DefaultPackage() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return (exe.parent_path() / KINETRA_BIN_TO_LIB / KINETRA_DESIGN_FILE).lexically_normal().string();
}

int Design(const Options& options) {
  TDesignerWindow window;
  window.SetRunMedia(options.media);
  if (!options.form.empty() && !window.OpenForm(options.form)) {
    std::fprintf(stderr, "cannot open %s\n", options.form.c_str());
    if (options.run) return 1;
  }
  window.OnError = [](const std::string& reason) { std::fprintf(stderr, "%s\n", reason.c_str()); };
  if (!options.run) {
    window.show();
    QObject::connect(qApp, &QApplication::lastWindowClosed, [] { Application->Terminate(); });
    Application->Run();
    return 0;
  }
  window.OnRunEnded = [] { Application->Terminate(); };
  if (options.untilComplete) window.OnRunComplete = [&window] { window.Running()->Close(); };
  if (!window.Run()) return 1;
  Application->Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!Parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  kinetra::EnsureApplication(argc, argv);
  CoInitialize(nullptr);
  const std::string packagePath = options.package.empty() ? DefaultPackage() : options.package;
  HMODULE package = LoadDesignPackage(kinetra::Utf8ToUtf16(packagePath));
  int status = 1;
  if (!package) {
    std::fprintf(stderr, "cannot load the design plug-in %s\n", packagePath.c_str());
  } else {
    status = Design(options);
    UnloadDesignPackage(package);
  }
  CoUninitialize();
  return status;
}
