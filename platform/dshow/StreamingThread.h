// Marks the calls a streaming thread makes into application code (a sample grabber's
// callback), so that the graph manager knows the thread holds streaming locks of the
// filters it is delivering through: a state change or seek asked for there cannot be
// done on that thread (it would wait for those locks, or for the thread itself) and is
// handed to the graph's worker thread instead (FilterGraph.h).
#pragma once

namespace kinetra {

// For the duration of a call out of a streaming thread; nests. Any thread.
class StreamingCallScope {
 public:
  StreamingCallScope();
  ~StreamingCallScope();
  StreamingCallScope(const StreamingCallScope&) = delete;
  StreamingCallScope& operator=(const StreamingCallScope&) = delete;
};

// Whether this thread is inside a StreamingCallScope.
bool InStreamingCall();

}  // namespace kinetra
