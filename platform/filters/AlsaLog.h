// Routes the ALSA library's messages into the platform's log (win32/Log.h), category
// "alsa", shown only when asked for (KINETRA_DEBUG=alsa:2): a machine without a sound
// device makes the library complain on every open, which the filters handle themselves.
#pragma once

namespace kinetra::filters {

// Installs the library's error handler once per process. Called before the filters first
// open an ALSA device, from any thread.
void RouteAlsaLog();

}  // namespace kinetra::filters
