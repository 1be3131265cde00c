/*
 * Gives each thread a Win32-style message queue and builds the posting, sending, retrieving,
 * waiting and timer calls on it. Posts and sends enter the target's queue under its lock and wake
 * its owner; the owner takes them out through Retrieve, called by its own GetMessage loop or, on
 * the Qt main thread, by Drain from the Qt pump. Sent messages bypass the posted ones and carry a
 * reference to the sender's queue, where the answer is signalled. Paint and timer messages are not
 * stored but generated during a scan. A registry finds queues by thread id, and a thread-local
 * holder closes the queue at thread exit.
 */
#include "win32/MessageQueue.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include "win32/LastError.h"
#include "win32/Log.h"
#include "win32/QtBridge.h"
#include "win32/Synch.h"
#include "win32/Thread.h"
#include "win32/WindowTable.h"

namespace kinetra {

namespace {

// A timer with an interval of 0 would be due again at every scan, so Retrieve would keep finding
// it; a request for 1 ms becomes 10.
constexpr UINT kMinimumTimerInterval = 10;
// Posted messages a queue holds at most: a thread that stops pumping does not make its
// senders exhaust memory.
constexpr size_t kMaxPosted = 10000;
// Filter value that selects messages without a window; ValidFilter must accept the same value.
HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

struct QueueRegistry {
  std::mutex mutex;
  // Weak references: the registry does not keep a queue alive, and a lookup that comes too late
  // gets null.
  std::unordered_map<DWORD, std::weak_ptr<MessageQueue>> queues;
};

QueueRegistry& Registry() {
  // Never destroyed: threads may end during static destruction.
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

// Ends the thread's queue when the thread exits.
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    // Windows are destroyed while the queue is still open. Close then answers senders that are
    // still waiting, and the registry entry goes last; until then OfThread can return the closed
    // queue, whose Post fails.
    DestroyThreadWindows(queue->threadId);
    queue->Close();
    QueueRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    r.queues.erase(queue->threadId);
  }
};

thread_local QueueHolder tlsQueue;
// Nesting depth of sent messages being run by ProcessSent on this thread; a procedure may wait for
// a reply and run further sent messages meanwhile.
thread_local int tlsInSend = 0;
// Time of the posted or timer message that Retrieve last returned on this thread; WM_PAINT and
// WM_QUIT leave it unchanged.
thread_local DWORD tlsMessageTime = 0;

// Shared by the queues of all threads. It starts at 1 because SetTimer returns 0 for failure.
std::atomic<UINT_PTR> nextThreadTimerId{1};

}  // namespace

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days; compare two times by
// unsigned subtraction, not by order.
DWORD MessageTime() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(MessageClock::now().time_since_epoch()).count());
}

MessageQueue::MessageQueue(DWORD id, bool uiThread) : threadId(id), ui(uiThread) {}

MessageQueue::~MessageQueue() {
  if (wakeEvent_) CloseHandle(wakeEvent_);
}

std::shared_ptr<MessageQueue> MessageQueue::Current() {
  if (!tlsQueue.queue) {
    const bool ui = OnUiThread();
    auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId(), ui);
    // The pump exists before anyone can find the queue and post to it.
    if (ui) InstallPump();
    {
      QueueRegistry& r = Registry();
      std::lock_guard lock(r.mutex);
      r.queues[queue->threadId] = queue;
    }
    tlsQueue.queue = queue;
  } else if (!tlsQueue.queue->ui && OnUiThread()) {
    // The QApplication came after this thread's first message call: from now on the Qt
    // loop pumps the queue, starting with what is already there.
    InstallPump();
    // ui must be set before Kick, because WakeLocked wakes the pump only for a queue marked ui.
    tlsQueue.queue->ui = true;
    tlsQueue.queue->Kick();
  }
  return tlsQueue.queue;
}

std::shared_ptr<MessageQueue> MessageQueue::OfThread(DWORD id) {
  QueueRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  auto it = r.queues.find(id);
  return it == r.queues.end() ? nullptr : it->second.lock();
}

// The caller holds mutex_. Raising the generation ends a WaitForInput, the bits feed Status and
// ArmWakeEvent, and the event is set only for kinds in the armed mask. pumpWakePending_ merges
// wakes: 100 posts before the next Drain call WakePump once.
void MessageQueue::WakeLocked(UINT bits) {
  ++generation_;
  changed_ |= bits;
  arrived_.notify_all();
  if ((bits & waitMask_) && wakeEvent_) SetEvent(wakeEvent_);
  if (ui && !pumpWakePending_) {
    pumpWakePending_ = true;
    WakePump();
  }
}

DWORD MessageQueue::Post(const MSG& msg) {
  std::lock_guard lock(mutex_);
  if (closed_) return ERROR_INVALID_WINDOW_HANDLE;
  // Checked after closed_, so a dead queue reports the handle error. Sent messages and WM_QUIT are
  // not counted towards this limit.
  if (posted_.size() >= kMaxPosted) return ERROR_NOT_ENOUGH_QUOTA;
  posted_.push_back(msg);
  WakeLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  return ERROR_SUCCESS;
}

void MessageQueue::PostQuit(int exitCode) {
  std::lock_guard lock(mutex_);
  // Quitting is a flag and not an entry in posted_, so it works on a full queue, and a second call
  // before retrieval just replaces the exit code.
  quit_ = true;
  quitCode_ = exitCode;
  WakeLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

bool MessageQueue::PushSent(std::shared_ptr<SentMessage> sent) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  sent_.push_back(std::move(sent));
  WakeLocked(QS_SENDMESSAGE);
  return true;
}

void MessageQueue::Kick() {
  std::lock_guard lock(mutex_);
  // No bits: no new kind of input is recorded and the wake event stays as it is, but waiters look
  // again and work out their deadlines anew.
  WakeLocked(0);
}

void MessageQueue::AddPaint(HWND hwnd) {
  std::lock_guard lock(mutex_);
  // A window is listed once however often it is invalidated; the owner is woken in either case.
  if (std::find(paint_.begin(), paint_.end(), hwnd) == paint_.end()) paint_.push_back(hwnd);
  WakeLocked(QS_PAINT);
}

void MessageQueue::Complete(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
  if (!sent->sender) return;
  MessageQueue& sender = *sent->sender;
  // This is the sender's lock, not the receiver's, because WaitForReply tests done under it;
  // without it the notification could fall between that test and the sleep. Do not call this with
  // another queue's lock held: two threads answering each other could then deadlock.
  std::lock_guard lock(sender.mutex_);
  sent->result = result;
  sent->done = true;
  sender.arrived_.notify_all();
}

// Takes one message at a time and releases the lock before running it, since the procedure may
// post, send or set timers on this same queue. Messages that arrive meanwhile are run by the same
// loop.
void MessageQueue::ProcessSent() {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard lock(mutex_);
      if (sent_.empty()) return;
      sent = std::move(sent_.front());
      sent_.pop_front();
    }
    // The sender gets its answer even when the procedure throws.
    struct Reply {
      const std::shared_ptr<SentMessage>& sent;
      // Stays 0 if the procedure throws, and that is the answer the sender then gets. The
      // exception leaves the loop, and the remaining messages wait for the next call.
      LRESULT result = 0;
      ~Reply() { Complete(sent, result); }
    } reply{sent};
    ++tlsInSend;
    struct Depth {
      ~Depth() { --tlsInSend; }
    } depth;
    reply.result = CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
  }
}

// Alternates between serving this thread's sent messages and sleeping. If A sends to B and B's
// procedure sends back to A, A wakes because sent_ is not empty, runs B's message and answers it,
// and B can then finish A's. A plain wait for done would leave both threads blocked.
LRESULT MessageQueue::WaitForReply(const std::shared_ptr<SentMessage>& sent) {
  for (;;) {
    ProcessSent();
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return sent->done || !sent_.empty(); });
    if (sent->done) return sent->result;
  }
}

bool MessageQueue::Matches(const MSG& msg, HWND filter, UINT first, UINT last) const {
  // A range of 0 to 0 means no limit; otherwise both ends are inclusive.
  if ((first != 0 || last != 0) && (msg.message < first || msg.message > last)) return false;
  if (!filter) return true;
  if (filter == kThreadMessagesOnly) return msg.hwnd == nullptr;
  return msg.hwnd == filter;
}

// Looks in a fixed order: sent messages are run first, then come posted messages, WM_QUIT, paint
// and due timers. The first match is returned and later sources wait for another call.
bool MessageQueue::Retrieve(MSG* msg, HWND filter, UINT first, UINT last, bool remove) {
  ProcessSent();
  std::vector<HWND> paint;
  {
    std::lock_guard lock(mutex_);
    // Recorded under the same lock as the scan of posted_, so a message that arrives after the
    // scan makes the two generations differ and WaitForInput returns at once instead of missing
    // it.
    seenGeneration_ = generation_;
    lastScan_ = MessageClock::now();
    changed_ = 0;
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
      // Messages that do not match keep their place and order for a later call.
      if (!Matches(*it, filter, first, last)) continue;
      *msg = *it;
      if (remove) posted_.erase(it);
      tlsMessageTime = msg->time;
      return true;
    }
    // WM_QUIT waits until posted_ is empty, counting messages this filter has just passed over,
    // and must itself pass the filter.
    if (quit_ && posted_.empty()) {
      MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime(), {0, 0}};
      if (Matches(quit, filter, first, last)) {
        if (remove) quit_ = false;
        *msg = quit;
        return true;
      }
    }
    // A copy, because the windows are examined under the table lock, which may not be taken while
    // the queue's lock is held.
    paint = paint_;
  }
  // Windows with something to paint; those with nothing any more leave the list.
  std::vector<HWND> done;
  HWND toPaint = nullptr;
  if (!paint.empty()) {
    std::lock_guard tableLock(TableMutex());
    for (HWND hwnd : paint) {
      Window* w = FindWindowLocked(hwnd);
      // An empty update rectangle, such as left 0 and right 0, means nothing is left to paint.
      if (!w || w->update.right <= w->update.left || w->update.bottom <= w->update.top) {
        done.push_back(hwnd);
        continue;
      }
      // The loop goes on after the first hit so that finished windows further down are collected
      // too. A hidden window that has something to paint stays listed but is not reported.
      if (!toPaint && IsVisibleLocked(*w)) {
        MSG m{hwnd, WM_PAINT, 0, 0, 0, {0, 0}};
        if (Matches(m, filter, first, last)) toPaint = hwnd;
      }
    }
  }
  std::lock_guard lock(mutex_);
  for (HWND hwnd : done) std::erase(paint_, hwnd);
  if (toPaint) {
    *msg = MSG{toPaint, WM_PAINT, 0, 0, MessageTime(), {0, 0}};
    // The window stays in paint_ even when remove is set: WM_PAINT comes back on later calls until
    // the update rectangle is empty.
    return true;
  }
  const auto now = MessageClock::now();
  // Goes by position in the list, not by due time.
  for (QueueTimer& t : timers_) {
    if (t.due > now) continue;
    // The timer procedure travels in lParam, where DispatchMessage picks it up.
    MSG m{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), MessageTime(), {0, 0}};
    if (!Matches(m, filter, first, last)) continue;
    // Counted from now and not from the missed due time, so a late owner gets one message and no
    // burst: with an interval of 100, due at 1000 and scanned at 1350, the next is due at 1450. A
    // peek without removal leaves the timer due.
    if (remove) t.due = now + std::chrono::milliseconds(t.elapse);
    *msg = m;
    tlsMessageTime = m.time;
    return true;
  }
  return false;
}

void MessageQueue::WaitForInput(MessageClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Returns at the deadline as well and does not say why it woke; the caller has to look again.
  arrived_.wait_until(lock, deadline, [&] { return generation_ != seenGeneration_ || !sent_.empty(); });
}

MessageClock::time_point MessageQueue::NextTimerDue() {
  std::lock_guard lock(mutex_);
  auto next = MessageClock::time_point::max();
  for (const QueueTimer& t : timers_)
    if (t.due > lastScan_) next = std::min(next, t.due);
  return next;
}

void MessageQueue::Drain() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before any work, so that a message arriving during the drain asks for a new wake.
    pumpWakePending_ = false;
  }
  // An exception from a window procedure stops at the pump: the Qt loop goes on.
  auto guarded = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
      LogText(LogCategory("window"), LogLevel::Error,
              "exception escaped a window procedure run by the message pump; ignored");
    }
  };
  guarded([this] { ProcessSent(); });
  if (retrievalDepth > 0) {
    // A GetMessage/PeekMessage loop on this thread retrieves the posted messages.
    SchedulePump(NextTimerDue());
    return;
  }
  size_t budget;
  {
    std::lock_guard lock(mutex_);
    // Limits the run to roughly what was waiting at the start, so a procedure that posts to itself
    // again and again cannot hold up the Qt loop. With 3 posted messages and 2 timers there are at
    // most 6 turns; the extra one leaves room for WM_QUIT or a paint when nothing else is queued.
    budget = posted_.size() + timers_.size() + 1;
  }
  MSG msg;
  bool more = true;
  while (budget-- > 0 && more) {
    guarded([&] { more = Retrieve(&msg, nullptr, 0, 0, true); });
    if (!more) break;
    if (msg.message == WM_QUIT) {
      ExitQtLoop(static_cast<int>(msg.wParam));
      break;
    }
    guarded([&] { DispatchMessage(&msg); });
  }
  // Must come before the lock below: NextTimerDue takes mutex_ itself, and a std::mutex cannot be
  // locked twice by one thread.
  SchedulePump(NextTimerDue());
  std::lock_guard lock(mutex_);
  // Messages beyond the budget need another pump run, unless a post during the drain has already
  // asked for one.
  if ((!posted_.empty() || quit_) && !pumpWakePending_) {
    pumpWakePending_ = true;
    WakePump();
  }
}

void MessageQueue::Close() {
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that PushSent takes, so no sent message can slip in after the swap and
    // leave its sender waiting.
    closed_ = true;
    pending.swap(sent_);
    posted_.clear();
    timers_.clear();
    paint_.clear();
  }
  // Done outside this queue's lock because Complete takes the sender's.
  for (auto& sent : pending) Complete(sent, 0);
}

DWORD MessageQueue::Status(UINT flags) {
  std::lock_guard lock(mutex_);
  UINT present = 0;
  if (!posted_.empty() || quit_) present |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!sent_.empty()) present |= QS_SENDMESSAGE;
  if (!paint_.empty()) present |= QS_PAINT;
  const auto now = MessageClock::now();
  for (const QueueTimer& t : timers_)
    if (t.due <= now) present |= QS_TIMER;
  // The low word reports what is new, the high word what is present. Timers come due without a
  // call to WakeLocked, so a due timer counts as new each time. Only the kinds asked about are
  // cleared.
  const UINT news = (changed_ | (present & QS_TIMER)) & flags;
  changed_ &= ~flags;
  return MAKELONG(static_cast<WORD>(news), static_cast<WORD>(present & flags));
}

// Sets the mask and works out the event's state under one lock, so an arrival is either seen here
// or signalled by WakeLocked. The queue owns the event and closes it; callers must not.
HANDLE MessageQueue::ArmWakeEvent(UINT mask, bool available) {
  std::lock_guard lock(mutex_);
  if (!wakeEvent_) wakeEvent_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!wakeEvent_) return nullptr;
  waitMask_ = mask;
  bool ready = (changed_ & mask) != 0 || ((mask & QS_SENDMESSAGE) && !sent_.empty());
  const auto now = MessageClock::now();
  if (mask & QS_TIMER)
    for (const QueueTimer& t : timers_)
      if (t.due <= now) ready = true;
  // Without this, a message that Retrieve has already passed over does not count: it is still in
  // posted_, but changed_ was reset by that scan.
  if (available) {
    if ((mask & QS_POSTMESSAGE) && (!posted_.empty() || quit_)) ready = true;
    if ((mask & QS_PAINT) && !paint_.empty()) ready = true;
  }
  if (ready)
    SetEvent(wakeEvent_);
  else
    ResetEvent(wakeEvent_);
  return wakeEvent_;
}

void MessageQueue::DisarmWakeEvent() {
  std::lock_guard lock(mutex_);
  // Later arrivals no longer set the event, which keeps its present state until it is armed again.
  waitMask_ = 0;
}

UINT_PTR MessageQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  elapse = std::max(elapse, kMinimumTimerInterval);
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  const auto due = MessageClock::now() + std::chrono::milliseconds(elapse);
  for (QueueTimer& t : timers_) {
    // Setting a known timer again restarts it in place with the new interval and procedure.
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      WakeLocked(0);
      return id;
    }
  }
  // A timer without a window gets a fresh id and the requested one is ignored, unless it matched
  // above. If two calls with id 0 return 1 and 2, a call with id 1 restarts the first.
  if (!hwnd) id = nextThreadTimerId.fetch_add(1);
  timers_.push_back(QueueTimer{hwnd, id, elapse, proc, due});
  // The owner may be asleep until an older, later deadline and has to work it out again.
  WakeLocked(0);
  return id;
}

bool MessageQueue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  const auto n = std::erase_if(timers_, [&](const QueueTimer& t) { return t.hwnd == hwnd && t.id == id; });
  // A WM_TIMER posted by hand for this timer goes too.
  std::erase_if(posted_, [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; });
  return n > 0;
}

// Sent messages stay queued, because their senders wait for an answer: CallProcedure finds no
// window and they get 0.
void MessageQueue::ForgetWindow(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase_if(posted_, [&](const MSG& m) { return m.hwnd == hwnd; });
  std::erase_if(timers_, [&](const QueueTimer& t) { return t.hwnd == hwnd; });
  std::erase(paint_, hwnd);
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(TableMutex());
    // The procedure is copied out under the table lock and called after its release, since it may
    // use the window table itself.
    if (Window* w = FindWindowLocked(hwnd)) proc = w->proc;
  }
  if (!proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

}  // namespace kinetra

using kinetra::MessageQueue;

namespace {

bool ValidFilter(HWND hwnd) {
  if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return true;
  if (IsWindow(hwnd)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Time and cursor position are those of the post, not of the retrieval.
  MSG msg{hwnd, message, wParam, lParam, kinetra::MessageTime(), {0, 0}};
  GetCursorPos(&msg.pt);
  return msg;
}

}  // namespace

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue = hwnd ? kinetra::QueueOf(hwnd) : MessageQueue::Current();
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // ERROR_SUCCESS is 0, so the branch is entered only on failure.
  if (const DWORD error = queue->Post(MakeMessage(hwnd, message, wParam, lParam))) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue = MessageQueue::OfThread(threadId);
  const DWORD error = queue ? queue->Post(MakeMessage(nullptr, message, wParam, lParam)) : ERROR_INVALID_THREAD_ID;
  if (error) {
    // Post reports a closed queue as a bad window handle; here the caller named a thread, so the
    // error is translated.
    SetLastError(error == ERROR_INVALID_WINDOW_HANDLE ? ERROR_INVALID_THREAD_ID : error);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> target = kinetra::QueueOf(hwnd);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Within one thread the procedure is called directly, past the queue, and InSendMessage does not
  // count it.
  if (target->threadId == GetCurrentThreadId()) return kinetra::CallProcedure(hwnd, message, wParam, lParam);
  std::shared_ptr<MessageQueue> self = MessageQueue::Current();
  // The reference to self keeps the sender's queue alive until the receiver has stored its answer.
  auto sent = std::make_shared<kinetra::SentMessage>(kinetra::SentMessage{hwnd, message, wParam, lParam, self});
  if (!target->PushSent(sent)) return 0;
  return self->WaitForReply(sent);
}

BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> target = kinetra::QueueOf(hwnd);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (target->threadId == GetCurrentThreadId()) {
    kinetra::CallProcedure(hwnd, message, wParam, lParam);
    return TRUE;
  }
  // With no sender, Complete returns at once and the procedure's result is dropped.
  auto sent = std::make_shared<kinetra::SentMessage>(kinetra::SentMessage{hwnd, message, wParam, lParam, nullptr});
  return target->PushSent(std::move(sent)) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) { MessageQueue::Current()->PostQuit(exitCode); }

// Returns -1 on bad arguments, which a loop testing only for non-zero takes for a message. WM_QUIT
// is stored in msg as well, with the exit code in wParam.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidFilter(hwnd)) return -1;
  std::shared_ptr<MessageQueue> queue = MessageQueue::Current();
  for (;;) {
    if (queue->Retrieve(msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (queue->ui) {
      // Qt knows nothing of this queue's timers, so the pump is scheduled to end the wait when the
      // next one is due.
      kinetra::SchedulePump(queue->NextTimerDue());
      // While this is raised, a Drain run from within the Qt events serves sent messages only and
      // leaves the posted ones to this loop and its filter.
      ++queue->retrievalDepth;
      kinetra::ProcessQtEvents(true);
      --queue->retrievalDepth;
    } else {
      queue->WaitForInput(queue->NextTimerDue());
    }
  }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ValidFilter(hwnd)) return FALSE;
  std::shared_ptr<MessageQueue> queue = MessageQueue::Current();
  if (queue->ui) {
    ++queue->retrievalDepth;
    kinetra::ProcessQtEvents(false);
    --queue->retrievalDepth;
  }
  return queue->Retrieve(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  std::shared_ptr<MessageQueue> queue = MessageQueue::Current();
  MSG msg;
  // A look without removal; it also records the generation that WaitForInput compares against.
  if (queue->Retrieve(&msg, nullptr, 0, 0, false)) return TRUE;
  if (queue->ui) {
    kinetra::SchedulePump(queue->NextTimerDue());
    ++queue->retrievalDepth;
    kinetra::ProcessQtEvents(true);
    --queue->retrievalDepth;
  } else {
    queue->WaitForInput(queue->NextTimerDue());
  }
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // A timer with its own procedure bypasses the window procedure, and works without a window too.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  std::shared_ptr<MessageQueue> owner = kinetra::QueueOf(msg->hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window of another thread is served by that thread.
  if (owner->threadId != GetCurrentThreadId()) return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  return kinetra::CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessage(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::mutex mutex;
  static std::map<std::u16string, UINT> ids;
  // Names differing only in case share one id.
  const QString folded = QString::fromUtf16(name).toCaseFolded();
  const std::u16string key(reinterpret_cast<const char16_t*>(folded.utf16()), folded.size());
  std::lock_guard lock(mutex);
  auto it = ids.find(key);
  if (it != ids.end()) return it->second;
  if (ids.size() >= 0x4000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Ids are not given back, so the map's size is the next free offset: the first is 0xC000 and the
  // last 0xFFFF, at size 0x3FFF. They hold within this process.
  const UINT id = 0xC000 + static_cast<UINT>(ids.size());
  ids.emplace(key, id);
  return id;
}

DWORD GetMessageTime() { return kinetra::tlsMessageTime; }

LPARAM GetMessageExtraInfo() { return 0; }

BOOL InSendMessage() { return kinetra::tlsInSend > 0 ? TRUE : FALSE; }

DWORD GetQueueStatus(UINT flags) { return MessageQueue::Current()->Status(flags); }

BOOL GetInputState() { return HIWORD(GetQueueStatus(QS_INPUT)) != 0 ? TRUE : FALSE; }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  // One slot must stay free for the wake event appended below.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<MessageQueue> queue = MessageQueue::Current();
  const bool waitAll = (flags & MWMO_WAITALL) != 0;
  const auto start = kinetra::MessageClock::now();
  const auto deadline = milliseconds == INFINITE ? kinetra::MessageClock::time_point::max()
                                                 : start + std::chrono::milliseconds(milliseconds);
  std::vector<HANDLE> all(handles, handles + count);
  all.push_back(nullptr);
  for (;;) {
    HANDLE wake = queue->ArmWakeEvent(wakeMask, (flags & MWMO_INPUTAVAILABLE) != 0);
    if (!wake) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return WAIT_FAILED;
    }
    // The event is the last handle, so new input is reported as index count: with 2 handles,
    // WAIT_OBJECT_0 + 2.
    all.back() = wake;
    // A timer comes due without anyone signalling: wait no longer than that.
    auto until = deadline;
    if (wakeMask & QS_TIMER) until = std::min(until, queue->NextTimerDue());
    DWORD slice = INFINITE;
    if (until != kinetra::MessageClock::time_point::max()) {
      // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the timer is due.
      // The clamp turns a time already past into 0 and keeps a long wait from becoming INFINITE.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - kinetra::MessageClock::now()).count();
      slice = static_cast<DWORD>(std::clamp<int64_t>(left, 0, INFINITE - 1));
    }
    const DWORD result = WaitForMultipleObjects(count + 1, all.data(), waitAll ? TRUE : FALSE, slice);
    queue->DisarmWakeEvent();
    // The time ran out for a timer, not for the caller. The next pass finds the timer due and sets
    // the event, so a wait for any handle reports input instead of a timeout.
    if (result == WAIT_TIMEOUT && until < deadline) continue;
    if (waitAll && result == WAIT_OBJECT_0) return WAIT_OBJECT_0;
    return result;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // A window's timer lives in the queue of the thread owning the window, whichever thread sets it.
  std::shared_ptr<MessageQueue> queue = hwnd ? kinetra::QueueOf(hwnd) : MessageQueue::Current();
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return queue->SetTimer(hwnd, id, elapse, proc);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<MessageQueue> queue = hwnd ? kinetra::QueueOf(hwnd) : MessageQueue::Current();
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return queue->KillTimer(hwnd, id) ? TRUE : FALSE;
}
