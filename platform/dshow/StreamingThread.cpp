/*
 * Counts open scopes per thread, so leaving a nested one does not end the outer one.
 */
#include "dshow/StreamingThread.h"

namespace kinetra {
namespace {

thread_local int t_streamingCalls = 0;

}  // namespace

StreamingCallScope::StreamingCallScope() { ++t_streamingCalls; }

StreamingCallScope::~StreamingCallScope() { --t_streamingCalls; }

bool InStreamingCall() { return t_streamingCalls > 0; }

}  // namespace kinetra
