/*
 * Runs a built graph until it completes, fails or is interrupted, and turns the outcome into an
 * exit code. PlayGraph prepares the graph before running it: it swaps video renderers for null
 * renderers unless a window is wanted, drops the clock for a fast run, and applies positions, rate
 * and volume. Its loop then waits on the graph's event handle, with a timeout so that the
 * interrupt flag and the progress line get their turn, and the graph is stopped after the loop.
 * Play builds its graph from a file, while launch hands in its own.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "GraphTool.h"
#include "GuidNames.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "win32/Log.h"
#include "win32/Synch.h"
#include "win32/WinUser.h"

namespace kinetra::graphtool {

namespace {

// Any output pin rules the filter out, even after a video input was seen, so *input means
// something only when the result is true. An unconnected pin has no connection type and does not
// count.
bool RendersVideo(IBaseFilter* filter, ComPtr<IPin>* input) {
  bool video = false;
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) return false;
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      if (mt.majortype == MEDIATYPE_Video) {
        video = true;
        *input = pin;
      }
      // Frees only the format block, as the structure itself is on the stack.
      FreeMediaType(&mt);
    }
  }
  return video;
}

// Puts a null renderer in the place of every video renderer.
void ReplaceVideoRenderers(IGraphBuilder* graph) {
  for (const ComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    ComPtr<IPin> input;
    if (!RendersVideo(filter.Get(), std::addressof(input))) continue;
    ComPtr<IPin> upstream;
    // Has to be asked before the filter is removed, because removal breaks the connection and the
    // upstream pin could no longer be found.
    Check(input->ConnectedTo(&upstream), "cannot find the video renderer's upstream pin");
    const std::string name = FilterName(filter.Get());
    Check(graph->RemoveFilter(filter.Get()), "cannot remove '" + name + "'");
    ComPtr<IBaseFilter> null;
    Check(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&null)),
          "cannot create the null renderer");
    Check(graph->AddFilter(null.Get(), u"Null Renderer"), "cannot add the null renderer");
    const std::vector<ComPtr<IPin>> pins = PinsOf(null.Get());
    if (pins.empty()) throw ToolError("the null renderer has no input pin");
    // A direct connection inserts no filters in between. The null type leaves the two pins to
    // agree on one.
    Check(graph->ConnectDirect(upstream.Get(), pins.front().Get(), nullptr),
          "cannot connect the null renderer in place of '" + name + "'");
  }
}

// Time is in units of 100 ns, 100000 to a centisecond, and is cut off rather than rounded.
// 754300000 gives 7543 centiseconds and prints as "1:15.43". Minutes do not roll over into hours,
// so an hour and a half is "90:00.00".
std::string Clock(LONGLONG time) {
  const LONGLONG centiseconds = time / 100000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(centiseconds / 6000), static_cast<long long>(centiseconds / 100 % 60),
                static_cast<long long>(centiseconds % 100));
  return text;
}

// The progress line is for a person watching a terminal, not for a pipe or a file.
class Progress {
 public:
  explicit Progress(IGraphBuilder* graph) {
    // Without a terminal, or when the graph cannot seek, the pointer stays null and Show does
    // nothing.
    if (isatty(STDERR_FILENO)) Query(graph, std::addressof(seeking_));
  }

  void Show() {
    if (!seeking_) return;
    LONGLONG position = 0, duration = 0;
    if (FAILED(seeking_->GetCurrentPosition(&position))) return;
    std::string line = Clock(position);
    if (SUCCEEDED(seeking_->GetDuration(&duration)) && duration > 0) line += " / " + Clock(duration);
    // The loop calls this after every wait, so an unchanged line is not written again.
    if (line == last_) return;
    std::cerr << "\r" << line << std::flush;
    last_ = std::move(line);
  }
  // A non-empty last_ means that a progress line is open on the terminal. Clearing it makes a
  // further call harmless, which PlayGraph relies on: it ends the line before a message and again
  // after the loop.
  void End() {
    if (!last_.empty()) std::cerr << "\n";
    last_.clear();
  }

 private:
  ComPtr<IMediaSeeking> seeking_;
  std::string last_;
};

// Runs Qt and the window messages of the UI thread that are waiting.
void PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

// Ctrl-C asks the play loop to stop the graph; a second one ends the program at once.
volatile std::sig_atomic_t g_interrupted = 0;

// Only sets a flag, since little else is allowed in a signal handler. The play loop does the
// stopping.
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

class InterruptHandler {
 public:
  InterruptHandler() {
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    // The default action comes back once the first signal is delivered, which is what lets the
    // second one end the program.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  // Puts back the handler found at construction, also when an exception leaves PlayGraph.
  ~InterruptHandler() { sigaction(SIGINT, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

// The start and stop positions, the rate and the volume the user asked for.
void ApplyPlayOptions(IGraphBuilder* graph, const PlayOptions& options) {
  // Seeking is demanded only when an option needs it, so a graph that cannot seek still plays
  // without them.
  if (options.start || options.stop || options.rate) {
    ComPtr<IMediaSeeking> seeking;
    Check(Query(graph, std::addressof(seeking)), "the graph cannot seek");
    // The zeros merely fill the arguments: a position the user did not give is passed with
    // AM_SEEKING_NoPositioning, which leaves it unchanged.
    LONGLONG start = options.start.value_or(0), stop = options.stop.value_or(0);
    if (options.start || options.stop)
      Check(seeking->SetPositions(&start, options.start ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                                  &stop, options.stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning),
            "cannot set the start and stop positions");
    if (options.rate) Check(seeking->SetRate(*options.rate), "cannot set the rate");
  }
  // The volume is a linear factor: 0.5 gives 2000 * log10(0.5), rounded to -602. Zero is handled
  // apart because it has no finite logarithm, and very small factors are held at -10000.
  if (options.volume) {
    ComPtr<IBasicAudio> audio;
    Check(Query(graph, std::addressof(audio)), "the graph has no volume");
    // Hundredths of a decibel: 0 is full volume, -10000 silence.
    const double decibels = *options.volume > 0 ? 2000 * std::log10(*options.volume) : -10000;
    Check(audio->put_Volume(LONG(std::lround(std::max(decibels, -10000.0)))), "cannot set the volume");
  }
}

}  // namespace

// Returns 0 on completion or a stop by the user, 1 on a playback error and 130 on an interrupt.
// Setup that fails throws instead.
int PlayGraph(IGraphBuilder* graph, const PlayOptions& options) {
  if (!options.window) ReplaceVideoRenderers(graph);
  if (options.fast) {
    ComPtr<IMediaFilter> filter;
    Check(Query(graph, std::addressof(filter)), "the graph has no IMediaFilter");
    // Without a clock the renderers do not wait for a sample's time, so the graph runs as fast as
    // it can process.
    Check(filter->SetSyncSource(nullptr), "cannot run the graph without a clock");
  }
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  Check(Query(graph, std::addressof(control)), "the graph has no IMediaControl");
  Check(Query(graph, std::addressof(events)), "the graph has no IMediaEventEx");
  OAEVENT handle = 0;
  Check(events->GetEventHandle(&handle), "the graph has no event handle");
  const HANDLE ready = reinterpret_cast<HANDLE>(handle);

  ApplyPlayOptions(graph, options);

  const InterruptHandler interrupts;
  // A flag left set by an earlier run would end this one at once.
  g_interrupted = 0;
  Check(control->Run(), "cannot run the graph");
  LogText(LogCategory("graphtool"), LogLevel::Info, "the graph runs");
  Progress progress(graph);
  int exitCode = -1;
  while (exitCode < 0) {
    if (g_interrupted) {
      progress.End();
      std::cerr << "kinetra-graph: interrupted\n";
      // The shell convention for a program ended by a signal: 128 plus 2, the number of SIGINT.
      exitCode = 130;
      break;
    }
    if (options.window) {
      // A window needs its messages dispatched on this thread, so the wait also wakes for input.
      // The 200 ms limit bounds how long an interrupt or a progress update can go unnoticed.
      MsgWaitForMultipleObjects(1, &ready, FALSE, 200, QS_ALLINPUT);
      PumpMessages();
    } else {
      WaitForSingleObject(ready, 200);
    }
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // One wake-up may stand for several events, so the queue is emptied without waiting, until it
    // runs dry or an event settles the exit code.
    while (exitCode < 0 && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      if (code == EC_COMPLETE) {
        exitCode = 0;
      } else if (code == EC_USERABORT) {
        progress.End();
        std::cerr << "kinetra-graph: stopped by the user\n";
        exitCode = 0;
      } else if (code == EC_ERRORABORT || code == EC_ERRORABORTEX) {
        progress.End();
        std::cerr << "kinetra-graph: playback failed: " << ErrorText(HRESULT(param1)) << "\n";
        exitCode = 1;
      }
      // Each event fetched is released here, including the one that ends the loop, and only after
      // its parameters have been used.
      events->FreeEventParams(code, param1, param2);
    }
    progress.Show();
  }
  progress.End();
  if (exitCode == 0) LogText(LogCategory("graphtool"), LogLevel::Info, "the graph completed");
  control->Stop();
  return exitCode;
}

int Play(const std::string& file, const PlayOptions& options) {
  ComPtr<IGraphBuilder> graph = RenderMediaFile(file);
  return PlayGraph(graph.Get(), options);
}

}  // namespace kinetra::graphtool
