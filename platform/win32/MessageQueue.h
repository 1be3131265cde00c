// Internals of the message layer: the per-thread message queue. Not for use outside
// platform/win32.
//
// Lock order: the window table lock (WindowTable.h) may be held while a queue's lock is
// taken, never the other way round. Neither is held while a window procedure, a timer
// procedure or Qt is called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/WinUser.h"

namespace kinetra {

using MessageClock = std::chrono::steady_clock;

// A message handed to another thread by SendMessage or SendNotifyMessage.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // The queue of the waiting sender; null for SendNotifyMessage (nobody waits).
  std::shared_ptr<class MessageQueue> sender;
  // Guarded by the sender's queue lock.
  LRESULT result = 0;
  bool done = false;
};

struct QueueTimer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  MessageClock::time_point due;
};

// The message queue of one thread. Created at the thread's first message call and kept
// alive by the thread (thread-local reference), by its windows and by waiting senders.
// When the thread ends the queue is closed: pending sent messages complete with 0, and
// later posts fail.
class MessageQueue {
 public:
  MessageQueue(DWORD threadId, bool uiThread);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The calling thread's queue, created on first use.
  static std::shared_ptr<MessageQueue> Current();
  // The queue of a thread, or null when it has none (or it has ended).
  static std::shared_ptr<MessageQueue> OfThread(DWORD threadId);

  const DWORD threadId;
  // The Qt main thread: its queue is pumped by the Qt event loop. Set when the queue is
  // created on that thread, or when the QApplication is created later on its thread.
  std::atomic<bool> ui;

  // Any thread. ERROR_SUCCESS, ERROR_INVALID_WINDOW_HANDLE when the queue is closed, or
  // ERROR_NOT_ENOUGH_QUOTA when it holds 10000 posted messages.
  DWORD Post(const MSG& msg);
  // Any thread: queues a sent message and wakes the owner. False when closed.
  bool PushSent(std::shared_ptr<SentMessage> sent);
  // Any thread: WM_QUIT follows the messages posted before it.
  void PostQuit(int exitCode);
  // Any thread: called when the queue's owner must look again (timers changed).
  void Kick();

  // Owner thread only. Runs every message sent to this thread that is waiting.
  void ProcessSent();
  // Owner thread only: one matching message, generated timers and paint included.
  bool Retrieve(MSG* msg, HWND filter, UINT first, UINT last, bool remove);
  // Owner thread only: blocks until something arrived after the last Retrieve, or the
  // deadline passes.
  void WaitForInput(MessageClock::time_point deadline);
  // Owner thread only: the soonest timer due time after the last Retrieve looked (timers
  // already due then were seen and, if not retrieved, filtered out), or time_point::max().
  MessageClock::time_point NextTimerDue();
  // Owner thread only, used by the Qt pump: dispatches what is queued now.
  void Drain();
  // Closes the queue (thread ends).
  void Close();

  DWORD Status(UINT flags);
  // Returns the event set when input of a kind in mask arrives (kept manual-reset; it is
  // cleared here when no such input is new). `available`: count input already there.
  HANDLE ArmWakeEvent(UINT mask, bool available);
  void DisarmWakeEvent();

  // Timers of this queue. Any thread.
  UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  // Drops everything that belongs to a window being destroyed.
  void ForgetWindow(HWND hwnd);
  // Marks a window of this thread as having something to paint.
  void AddPaint(HWND hwnd);

  // Sender side: waits (running messages sent to this thread) until `sent` is done.
  LRESULT WaitForReply(const std::shared_ptr<SentMessage>& sent);
  // Receiver side: stores the result and wakes the sender.
  static void Complete(const std::shared_ptr<SentMessage>& sent, LRESULT result);

  // Depth of GetMessage/PeekMessage calls on the UI thread that run Qt events: while it is
  // non-zero the Qt pump leaves posted messages to them. Owner thread only.
  int retrievalDepth = 0;

 private:
  void WakeLocked(UINT bits);
  bool Matches(const MSG& msg, HWND filter, UINT first, UINT last) const;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  std::vector<QueueTimer> timers_;
  std::vector<HWND> paint_;
  bool quit_ = false;
  int quitCode_ = 0;
  bool closed_ = false;
  uint64_t generation_ = 0;  // counts arrivals
  uint64_t seenGeneration_ = 0;
  MessageClock::time_point lastScan_{};
  UINT changed_ = 0;   // kinds that arrived since the owner last looked
  UINT waitMask_ = 0;  // kinds that set the wake event
  HANDLE wakeEvent_ = nullptr;
  bool pumpWakePending_ = false;
};

// Calls the window procedure of hwnd on the calling thread (which must own it). 0 for a
// dead window.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Milliseconds on the message clock, as MSG::time carries them.
DWORD MessageTime();

}  // namespace kinetra
