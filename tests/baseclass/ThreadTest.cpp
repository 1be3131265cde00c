// Threads of the framework: events, the message-pumping wait, the worker thread's
// request/reply channel under contention, and streaming on a thread of its own.
#include <atomic>
#include <thread>
#include <vector>

#include "Fixture.h"
#include "Kinetra/BaseClass/AMThread.h"
#include "com/Com.h"
#include "module/PassThrough.h"
#include "win32/Thread.h"
#include "win32/WinUser.h"

namespace kinetra::test {
namespace {

TEST(AMEvent, ManualAndAutoReset) {
  TBCAMEvent manual(true);
  EXPECT_FALSE(manual.Check());
  EXPECT_TRUE(manual.SetEv());
  // Checking and then waiting both succeed after one SetEv: neither uses up a manual-reset signal,
  // only Reset clears it.
  EXPECT_TRUE(manual.Check());
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Reset());
  EXPECT_FALSE(manual.Wait(10));

  TBCAMEvent automatic(false);
  automatic.SetEv();
  EXPECT_TRUE(automatic.Wait(INFINITE));
  EXPECT_FALSE(automatic.Check()) << "an auto-reset event clears itself";
}

TEST(AMEvent, SignalledFromAnotherThread) {
  TBCAMEvent event(false);
  std::thread setter([&] { event.SetEv(); });
  // Either thread may get there first, because a signal set early stays until a wait takes it. The
  // ten seconds only limit how long a failing run hangs.
  EXPECT_TRUE(event.Wait(10000));
  setter.join();
}

// A message-only window on the calling thread that counts what is sent to it.
struct Receiver {
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) {
      ++received;
      // Shows on which thread the procedure ran, to be compared with the waiting thread.
      thread = GetCurrentThreadId();
      // DefWindowProc would answer 0, so a 7 at the sender proves that this branch handled the
      // message.
      return 7;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
  Receiver() {
    // A window class can be registered only once per process under a name. The static runs this a
    // single time although the test builds a Receiver on two successive threads.
    static const ATOM atom = [] {
      WNDCLASS wc{};
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = u"BaseClassWaitMsgReceiver";
      return RegisterClass(&wc);
    }();
    (void)atom;
    hwnd = CreateWindowEx(0, u"BaseClassWaitMsgReceiver", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                          nullptr);
  }
  // Windows lets only the creating thread destroy a window, so a Receiver must live and die on the
  // same thread.
  ~Receiver() { DestroyWindow(hwnd); }
  HWND hwnd;
  static inline std::atomic<int> received{0};
  static inline std::atomic<DWORD> thread{0};
};

TEST(AMMsgEvent, SentMessagesFlowWhileWaiting) {
  // Both forms of the wait are tried: without a limit, ended by SetEv, and with a limit, ended by
  // time.
  for (const DWORD timeout : {INFINITE, DWORD{200}}) {
    TBCAMMsgEvent event(false);
    TBCAMEvent ready(true);
    std::atomic<HWND> target{nullptr};
    std::atomic<DWORD> waiter{0};
    std::atomic<int> result{-1};
    Receiver::received = 0;
    std::thread waiting([&] {
      Receiver receiver;
      target = receiver.hwnd;
      waiter = GetCurrentThreadId();
      // Set after target and waiter are stored, so the test thread reads them only once they are
      // valid.
      ready.SetEv();
      result = event.WaitMsg(timeout) ? 1 : 0;
    });
    ASSERT_TRUE(ready.Wait(10000));
    ASSERT_NE(target.load(), nullptr);
    // SendMessage returns once the waiting thread has run the procedure inside WaitMsg.
    EXPECT_EQ(SendMessage(target, WM_USER + 1, 0, 0), 7);
    EXPECT_EQ(Receiver::received, 1);
    EXPECT_EQ(Receiver::thread, waiter.load());
    // The unlimited wait needs this or the join below would hang. In the finite case the event
    // must stay unset, so that only the timeout can end the wait.
    if (timeout == INFINITE) event.SetEv();
    waiting.join();
    // Signalled: true; the finite wait resumed after the message and ran out: false.
    EXPECT_EQ(result, timeout == INFINITE ? 1 : 0);
  }
}

TEST(AMMsgEvent, PostedMessagesDoNotEndTheWait) {
  TBCAMMsgEvent event(true);
  MSG msg;
  PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // give this thread its queue
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 0, 0);
  // The event is unset, so false means the wait lasted its full time and the posted message was
  // not mistaken for a signal.
  EXPECT_FALSE(event.WaitMsg(30));
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) << "the posted message stays queued";
  EXPECT_EQ(msg.message, WM_USER + 2u);
  event.SetEv();
  EXPECT_TRUE(event.WaitMsg(0));
}

// A worker that answers each request with 2 * request + 1 and ends on request 0.
class Doubler : public TBCAMThread {
 public:
  DWORD ThreadProc() override {
    // Stored before the first reply, so a test that has had an answer from CallWorker can read it.
    // It is taken here because COM is initialised per thread.
    comCount = CoInitializeCount();
    for (;;) {
      const DWORD request = GetRequest();
      // The reply comes before the exit test, so the caller that sends 0 still gets its 1 and is
      // not left waiting.
      Reply(request * 2 + 1);
      if (request == 0) return 42;
    }
  }
  std::atomic<ULONG> comCount{0};
};

TEST(AMThread, RequestAndReply) {
  Doubler worker;
  EXPECT_EQ(worker.CallWorker(5), static_cast<DWORD>(E_FAIL)) << "no thread yet";
  EXPECT_FALSE(worker.ThreadExists());
  ASSERT_TRUE(worker.Create_());
  EXPECT_FALSE(worker.Create_()) << "one thread at a time";
  EXPECT_TRUE(worker.ThreadExists());
  EXPECT_EQ(worker.CallWorker(5), 11u);
  EXPECT_EQ(worker.comCount, 1u) << "the worker runs in a COM apartment";
  // Ends the loop in ThreadProc. Close waits for the thread, which would otherwise sit in
  // GetRequest.
  EXPECT_EQ(worker.CallWorker(0), 1u);
  worker.Close();
  // Closing again must do no harm when the thread is already gone.
  worker.Close();
  EXPECT_FALSE(worker.ThreadExists());
  // The same object starts a new thread.
  ASSERT_TRUE(worker.Create_());
  EXPECT_EQ(worker.CallWorker(100), 201u);
  EXPECT_EQ(worker.CallWorker(0), 1u);
}

TEST(AMThread, CallersQueueOnTheOneSlot) {
  Doubler worker;
  ASSERT_TRUE(worker.Create_());
  constexpr int kCallers = 8;
  constexpr int kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int i = 1; i <= kCalls; ++i) {
        // The numbers differ between callers: the fifth call of caller 2 sends 200005 and expects
        // 400011, so a reply meant for someone else cannot match. Counting i from 1 keeps caller 0
        // from sending 0, which would end the worker early.
        const DWORD request = static_cast<DWORD>(c * 100000 + i);
        if (worker.CallWorker(request) != request * 2 + 1) ++wrong;
      }
    });
  // All callers have to finish before the 0 below, or they would call a worker that has ended.
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong, 0) << "a caller got another caller's reply";
  EXPECT_EQ(worker.CallWorker(0), 1u);
}

// A worker that inspects the posted request without taking it first.
class Poller : public TBCAMThread {
 public:
  DWORD ThreadProc() override {
    for (;;) {
      // Waiting on the handle, not in GetRequest, leaves the request posted for the checks that
      // follow.
      WaitForSingleObject(GetRequestHandle(), INFINITE);
      DWORD seen = 0;
      // The first look passes no pointer, the second fetches the value, and the third shows that
      // looking did not consume the request. For request 9, seen and param are both 9.
      const bool withoutPointer = CheckRequest(nullptr);
      const bool withPointer = CheckRequest(&seen);
      const bool stillPosted = CheckRequest(nullptr);
      const DWORD param = GetRequestParam();
      Reply(param);
      // No caller posts after the last request: the slot is then empty.
      const bool afterReply = param == 0 && CheckRequest(nullptr);
      ok = ok && withoutPointer && withPointer && stillPosted && seen == param && !afterReply;
      if (param == 0) return 0;
    }
  }
  std::atomic<bool> ok{true};
};

TEST(AMThread, CheckRequestSeesThePostedRequestUntilTheReply) {
  Poller worker;
  ASSERT_TRUE(worker.Create_());
  EXPECT_EQ(worker.CallWorker(9), 9u);
  EXPECT_EQ(worker.CallWorker(0), 0u);
  // The last round updates ok after its reply has gone out, so the thread must have ended before
  // ok is read.
  worker.Close();
  EXPECT_TRUE(worker.ok);
}

TEST(AMThread, ThreadProcCallbackAndExit) {
  TBCAMThread worker;
  std::atomic<int> ran{0};
  // The callback takes the place of an overridden ThreadProc and has to be set before Create_
  // starts the thread. It serves one request and returns, so the second CallWorker at the end
  // finds no thread.
  worker.FThreadProc = [&] {
    ++ran;
    const DWORD request = worker.GetRequest();
    worker.Reply(request + 1);
    return DWORD{3};
  };
  ASSERT_TRUE(worker.Create_());
  EXPECT_EQ(worker.CallWorker(1), 2u);
  worker.Close();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(worker.CallWorker(1), static_cast<DWORD>(E_FAIL)) << "closed";
}

// ---- streaming on its own thread ----------------------------------------------------------

using ThreadedStreaming = BaseClassTest;

TEST_F(ThreadedStreaming, SamplesFlowFromAStreamingThreadUntilTheEnd) {
  auto source = Hold(new TTestFilter(0, 1, "Source"));
  auto pass = Hold(new TPassThroughFilter(nullptr));
  auto sink = Hold(new TTestFilter(1, 0, "Sink"));
  // The source offers the one type. The sink's script offers none and, having no check hook,
  // accepts what it is given.
  source->Out(0)->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
  graph->AddFilter(source->AsFilter(), u"Source");
  graph->AddFilter(static_cast<IBaseFilter*>(pass.Get()), u"Pass");
  graph->AddFilter(sink->AsFilter(), u"Sink");
  ASSERT_EQ(graph->ConnectDirect(source->Out(0), pass->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(pass->Output(), sink->In(0), nullptr), S_OK);
  ASSERT_EQ(graph->Run(0), S_OK);

  constexpr int kSamples = 500;
  std::atomic<int> failures{0};
  std::thread streaming([&] {
    for (int i = 0; i < kSamples; ++i) {
      // Samples follow each other without gaps: sample 3 covers 30 to 40, and the last one, 499,
      // starts at 4990, the value checked at the end.
      REFERENCE_TIME start = i * 10;
      REFERENCE_TIME stop = start + 10;
      if (source->Out(0)->Push(64, &start, &stop) != S_OK) ++failures;
    }
    // Sent from the same thread as the samples, so it cannot overtake them. The sink turns it into
    // the EC_COMPLETE awaited below.
    source->Out(0)->DeliverEndOfStream();
  });
  EXPECT_TRUE(graph->WaitForEvents(EC_COMPLETE, 1));
  // The sink's props have no lock, so they are read only after the streaming thread has ended.
  streaming.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(sink->In(0)->received, kSamples);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(sink->In(0)->props.back().tStart, (kSamples - 1) * 10);
}

TEST_F(ThreadedStreaming, StopReleasesAThreadWaitingForABuffer) {
  auto source = Hold(new TTestFilter(0, 1, "Source"));
  auto sink = Hold(new TTestFilter(1, 0, "Sink"));
  source->Out(0)->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
  // A single buffer, which held takes below, leaves none for the second request.
  source->Out(0)->buffers = {1, 256, 1, 0};
  graph->AddFilter(source->AsFilter(), u"Source");
  graph->AddFilter(sink->AsFilter(), u"Sink");
  ASSERT_EQ(graph->ConnectDirect(source->Out(0), sink->In(0), nullptr), S_OK);
  ASSERT_EQ(graph->Run(0), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(source->Out(0)->GetDeliveryBuffer(&held, nullptr, nullptr, 0), S_OK);
  // Starts as a success, so the final check passes only if the thread stored a failure.
  std::atomic<HRESULT> waited{S_OK};
  std::thread streaming([&] {
    ComPtr<IMediaSample> second;
    waited = source->Out(0)->GetDeliveryBuffer(&second, nullptr, nullptr, 0);
  });
  // Stopping decommits the allocator, which ends the wait with an error. If the thread gets to its
  // request only afterwards, the decommitted allocator refuses it as well, so the result does not
  // depend on timing.
  ASSERT_EQ(graph->Stop(), S_OK);
  streaming.join();
  EXPECT_TRUE(FAILED(waited.load())) << "the only buffer is held: the wait ends with the decommit";
}

}  // namespace
}  // namespace kinetra::test
