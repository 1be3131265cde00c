// kinetra-graph: the command line over the system's filters: lists categories, filters and
// capture devices, registers filter modules, describes media files, builds graphs from files
// or text descriptions, prints, plays, saves and loads them, and grabs single frames.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Arguments.h"
#include "GraphTool.h"
#include "win32/QtBridge.h"

namespace {

using namespace kinetra::graphtool;

// Printed whole when help is asked for. Each command also passes its own short usage form and its
// accepted options to Arguments in Run, so a new or renamed option has to be changed here and
// there alike.
constexpr const char* kUsage =
    "usage: kinetra-graph COMMAND [ARGUMENTS]\n"
    "\n"
    "commands (options may come before, between or after the arguments):\n"
    "  categories [--filters]          list the filter categories (with --filters, the filters in\n"
    "                                  each: friendly name, class identifier, merit)\n"
    "  inspect NAME|CLSID              a filter by friendly name or class identifier: its module,\n"
    "                                  merit, categories and registered pins, and once created its\n"
    "                                  pins with their media types, interfaces and property pages\n"
    "  devices                         the capture devices with the formats their pins offer\n"
    "  render FILE                     build the graph that plays FILE and print it\n"
    "  probe FILE [--json]             describe FILE: container, duration and streams (codec,\n"
    "                                  picture size and rate, sample rate and channels)\n"
    "  play FILE [OPTIONS]             play FILE to its end (Ctrl-C stops it and exits with 130)\n"
    "      --window | --headless       in the video renderer's window (default) or without one\n"
    "      --fast                      without a clock, as fast as the filters go\n"
    "      --start TIME, --stop TIME   play from / up to TIME\n"
    "      --rate RATE                 playback rate (1 is normal speed, 2 twice as fast)\n"
    "      --volume VOLUME             loudness from 0 (silent) to 1 (full), linear\n"
    "  grab FILE N OUT.bmp|OUT.png     write video frame N (from 0) of FILE as a BMP or PNG file\n"
    "  grab FILE --time TIME OUT.bmp|OUT.png\n"
    "                                  write the video frame shown at TIME\n"
    "  save FILE OUT.grf               build the graph that plays FILE and save it to a graph file\n"
    "  load GRAPH.grf [--play [--window|--headless] [--fast]]\n"
    "                                  load a graph file and print it (and play it)\n"
    "  launch [OPTIONS] DESCRIPTION    build the graph DESCRIPTION gives, print it and play it (with\n"
    "                                  the options of play but --window and --headless)\n"
    "  register MODULE                 register the filters of a filter module (a shared object\n"
    "  unregister MODULE               exporting DllRegisterServer) or remove their registration\n"
    "\n"
    "DESCRIPTION of launch (one argument, or several as the shell splits them):\n"
    "  description = chain { \";\" chain }           chains share filters through labels\n"
    "  chain       = element { \"!\" element }        each ! connects a free output pin of the\n"
    "                                               left filter to a free input pin of the right\n"
    "                                               one, with intelligent connect (which may put\n"
    "                                               a decoder in between)\n"
    "  element     = [label \"=\"] filter [\":\" pin]   a new filter, labelled for later chains\n"
    "              | label [\":\" pin]                 a filter labelled before\n"
    "  filter      = a file to read (its source filter), a class identifier {...}, or the\n"
    "                friendly name of a registered filter, in any case\n"
    "  pin         = the name of the pin to use on its side of the link\n"
    "  Names with blanks or any of ! ; = : go in double quotes (\\\" for a quote inside), e.g.\n"
    "    launch 'clip.mp4 ! s=\"Kinetra Media Splitter\":Video ! \"Kinetra Video Decoder\" !\n"
    "            \"Video Renderer\"; s:Audio ! \"Kinetra Audio Decoder\" ! \"Default Audio Renderer\"'\n"
    "\n"
    "TIME is in seconds (1.5) or [H:]M:S (1:02.5). The progress line is shown when stderr is a\n"
    "terminal. KINETRA_DEBUG chooses what the log shows, e.g. KINETRA_DEBUG='*:4' or\n"
    "KINETRA_DEBUG='splitter:5,AV*:3' (categories and levels 0 to 5).\n";

// Turns the parsed options into PlayOptions for play, launch and load. The commands accept
// different options, and one that is absent leaves its field at the default of PlayOptions, except
// for window and fast, which are set on each call.
PlayOptions PlayOptionsOf(const Arguments& args) {
  PlayOptions options;
  if (args.Has("--window") && args.Has("--headless")) args.Fail("--window and --headless exclude each other");
  // The window is the default, so --window only states it; --headless alone decides the value.
  options.window = !args.Has("--headless");
  options.fast = args.Has("--fast");
  if (args.HasValue("--start")) options.start = args.Time("--start");
  if (args.HasValue("--stop")) options.stop = args.Time("--stop");
  // A missing --start counts as 0, so --start 5 --stop 5 is refused, and so is --stop 0 alone.
  // Without --stop there is no upper end to compare, and the test is skipped.
  if (options.stop && *options.stop <= options.start.value_or(0)) args.Fail("--stop must come after --start");
  if (args.HasValue("--rate")) options.rate = args.Number("--rate", 0.01, 100);
  if (args.HasValue("--volume")) options.volume = args.Number("--volume", 0, 1);
  return options;
}

// Picks the command from the first word and parses the rest with the options that command accepts,
// then returns the command's result as the exit code. Failures leave as exceptions, which main
// turns into messages and codes. argc is a reference so that EnsureApplication is handed main's
// own variable, which outlives this call. The words are copied out of argv first, so parsing does
// not depend on what happens to argv later.
int Run(int& argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  for (const std::string& word : words) {
    // Help is looked for among all the words before any command is chosen, so "render help" prints
    // the usage. A -- ends the search: in "play -- help" the last word is no request for help.
    if (word == "--") break;
    if (word == "--help" || word == "-h" || word == "help") {
      std::cout << kUsage;
      return 0;
    }
  }
  // Has to come before words[0] is read, which does not exist in an empty list.
  if (words.empty()) throw UsageError("no command given", "COMMAND [ARGUMENTS]");
  const std::string& command = words[0];
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (command == "categories") {
    const Arguments args(rest, {"--filters"}, {}, "categories [--filters]");
    // Called for its check on the number of arguments alone; the list it returns is not needed.
    args.Positional(0, 0);
    return Categories(args.Has("--filters"));
  }
  if (command == "inspect") {
    const Arguments args(rest, {}, {}, "inspect NAME|CLSID");
    return Inspect(args.Positional(1, 1)[0]);
  }
  if (command == "devices") {
    const Arguments args(rest, {}, {}, "devices");
    args.Positional(0, 0);
    return Devices();
  }
  if (command == "render") {
    const Arguments args(rest, {}, {}, "render FILE");
    return Render(args.Positional(1, 1)[0]);
  }
  if (command == "probe") {
    const Arguments args(rest, {"--json"}, {}, "probe FILE [--json]");
    return Probe(args.Positional(1, 1)[0], args.Has("--json"));
  }
  if (command == "play") {
    const Arguments args(rest, {"--window", "--headless", "--fast"}, {"--start", "--stop", "--rate", "--volume"},
                         "play FILE [--window|--headless] [--fast] [--start TIME] [--stop TIME] [--rate RATE] "
                         "[--volume VOLUME]");
    const std::string file = args.Positional(1, 1)[0];
    const PlayOptions options = PlayOptionsOf(args);
    // The arguments and options are read before this, so mistakes in them are reported without an
    // application being set up. Headless playback does without the application altogether.
    if (options.window) kinetra::EnsureApplication(argc, argv);
    return Play(file, options);
  }
  if (command == "launch") {
    const Arguments args(rest, {"--fast"}, {"--start", "--stop", "--rate", "--volume"},
                         "launch [--fast] [--start TIME] [--stop TIME] [--rate RATE] [--volume VOLUME] DESCRIPTION");
    // This list hides the outer one of the same name: it holds the arguments without the command
    // and the options. At least one is required, with no upper limit.
    const std::vector<std::string>& words = args.Positional(1, SIZE_MAX);
    // One argument is the whole description; several are its words as the shell split them,
    // and a word with blanks in it was one quoted name.
    std::string description = words.size() == 1 ? words[0] : "";
    // Runs for two or more words and joins them with single blanks. The three words clip.mp4, !
    // and Video Renderer become: clip.mp4 ! "Video Renderer". The quotes the shell took away are
    // put back, since the name would otherwise fall apart at its blank.
    for (size_t i = 0; words.size() > 1 && i < words.size(); ++i) {
      const bool quote = words[i].find_first_of(" \t") != std::string::npos;
      description += (i ? " " : "") + std::string(quote ? "\"" : "") + words[i] + (quote ? "\"" : "");
    }
    PlayOptions options = PlayOptionsOf(args);
    // launch accepts neither --window nor --headless, so it always plays with a window and always
    // needs the application below.
    options.window = true;
    kinetra::EnsureApplication(argc, argv);
    return Launch(description, options);
  }
  if (command == "load") {
    const Arguments args(rest, {"--play", "--window", "--headless", "--fast"}, {},
                         "load GRAPH.grf [--play [--window|--headless] [--fast]]");
    const std::string file = args.Positional(1, 1)[0];
    const PlayOptions options = PlayOptionsOf(args);
    const bool play = args.Has("--play");
    // Without --play the graph is only loaded and printed, so no application is set up, even
    // though options.window is true by default.
    if (play && options.window) kinetra::EnsureApplication(argc, argv);
    return Load(file, play, options);
  }
  if (command == "grab") {
    const Arguments args(rest, {}, {"--time"}, "grab FILE (N | --time TIME) OUT.bmp|OUT.png");
    // Holds either a time or a frame number, depending on the form of the command used. Both
    // branches leave the input file at positional[0] and the output file at positional[1] for the
    // call to Grab.
    GrabWhich which;
    std::vector<std::string> positional;
    if (args.HasValue("--time")) {
      positional = args.Positional(2, 2);
      which.time = args.Time("--time");
    } else {
      positional = args.Positional(3, 3);
      const std::string& number = positional[1];
      char* end = nullptr;
      const long long frame = std::strtoll(number.c_str(), &end, 10);
      // The whole word has to be a number: "12x" stops at the x, so *end is not zero, and "-1" is
      // negative. The empty word needs its own test, because strtoll then leaves end at the
      // terminating zero and returns 0, which would pass as frame 0.
      if (number.empty() || *end || frame < 0) args.Fail("'" + number + "' is not a frame number");
      which.frame = frame;
      // Takes out the frame number, so FILE N OUT becomes FILE OUT, as in the form with --time.
      // number refers to the erased element and must not be used after this.
      positional.erase(positional.begin() + 1);
    }
    return Grab(positional[0], which, positional[1]);
  }
  if (command == "save") {
    const Arguments args(rest, {}, {}, "save FILE OUT.grf");
    const std::vector<std::string>& positional = args.Positional(2, 2);
    return Save(positional[0], positional[1]);
  }
  if (command == "register" || command == "unregister") {
    const Arguments args(rest, {}, {}, command + " MODULE");
    // Both commands share this branch; the flag selects which entry point of the module is called.
    return RegisterModule(args.Positional(1, 1)[0], command == "register");
  }
  throw UsageError("unknown command '" + command + "'", "COMMAND [ARGUMENTS]");
}

}  // namespace

// Maps the outcome to the exit code: 2 for a wrong command line, with the usage form the exception
// carries, 1 for any other standard exception, and otherwise what the command returned. The
// handler for UsageError stands first because the first matching handler wins. Errors go to
// stderr, which keeps them out of output that is piped or saved.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "kinetra-graph: " << error.what() << "\nusage: kinetra-graph " << error.form
              << "\nTry 'kinetra-graph --help' for more information.\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kinetra-graph: " << error.what() << "\n";
    return 1;
  }
}
