// Routes FFmpeg's messages into the platform's log (win32/Log.h), one category per
// AVClass name, unless the application keeps FFmpeg's log for itself (see Log.h).
#pragma once

namespace kinetra::filters {

// Installs the routing callback once per process, on the first call that finds routing
// allowed and FFmpeg's log level at its default. Called before the filters first use
// FFmpeg (opening a container or a codec), from any thread.
void RouteFFmpegLog();

}  // namespace kinetra::filters
