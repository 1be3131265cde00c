// kinetra-graph: lists the filter categories, and builds, prints, plays, saves and loads
// graphs of media files, and grabs single frames into BMP files.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "GraphTool.h"
#include "win32/QtBridge.h"

namespace {

using namespace kinetra::graphtool;

constexpr const char* kUsage =
    "usage: kinetra-graph COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  categories [--filters]          list the filter categories (with --filters, the filters in\n"
    "                                  each: friendly name, class identifier, merit)\n"
    "  render FILE                     build the graph that plays FILE and print it\n"
    "  play FILE [--window|--headless] [--fast]\n"
    "                                  play FILE to its end: in the video renderer's window\n"
    "                                  (default) or without one (--headless); --fast runs\n"
    "                                  without a clock, as fast as the filters go\n"
    "  grab FILE N OUT.bmp             write video frame N (from 0) of FILE as a BMP file\n"
    "  save FILE OUT.grf               build the graph that plays FILE and save it to a graph file\n"
    "  load GRAPH.grf [--play [--window|--headless] [--fast]]\n"
    "                                  load a graph file and print it (and play it)\n";

int UsageError(const std::string& message) {
  std::cerr << "kinetra-graph: " << message << "\n\n" << kUsage;
  return 2;
}

// Reads --window, --headless, --fast and (for load) --play; false on anything else.
bool ParsePlayOptions(const std::vector<std::string>& args, size_t from, bool allowPlay, PlayOptions* options,
                      bool* play, std::string* bad) {
  for (size_t i = from; i < args.size(); ++i) {
    if (args[i] == "--window") {
      options->window = true;
    } else if (args[i] == "--headless") {
      options->window = false;
    } else if (args[i] == "--fast") {
      options->fast = true;
    } else if (allowPlay && args[i] == "--play") {
      *play = true;
    } else {
      *bad = args[i];
      return false;
    }
  }
  return true;
}

int Run(int& argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "categories") {
    if (args.size() > 2 || (args.size() == 2 && args[1] != "--filters"))
      return UsageError("categories takes only --filters");
    return Categories(args.size() == 2);
  }
  if (command == "render") {
    if (args.size() != 2) return UsageError("render takes one file");
    return Render(args[1]);
  }
  if (command == "play" || command == "load") {
    if (args.size() < 2) return UsageError(command + " needs a file");
    PlayOptions options;
    bool play = command == "play";
    std::string bad;
    if (!ParsePlayOptions(args, 2, command == "load", &options, &play, &bad))
      return UsageError("unknown option '" + bad + "' for " + command);
    if (play && options.window) kinetra::EnsureApplication(argc, argv);
    return command == "play" ? Play(args[1], options) : Load(args[1], play, options);
  }
  if (command == "grab") {
    if (args.size() != 4) return UsageError("grab takes a file, a frame number and a BMP file");
    char* end = nullptr;
    const long frame = std::strtol(args[2].c_str(), &end, 10);
    if (args[2].empty() || *end || frame < 0) return UsageError("'" + args[2] + "' is not a frame number");
    return Grab(args[1], frame, args[3]);
  }
  if (command == "save") {
    if (args.size() != 3) return UsageError("save takes a media file and a graph file");
    return Save(args[1], args[2]);
  }
  return UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "kinetra-graph: " << error.what() << "\n";
    return 1;
  }
}
