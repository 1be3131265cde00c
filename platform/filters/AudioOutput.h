// TAudioOutput: where the audio renderer's samples are played. The ALSA output plays
// them on the "default" device; the null output, used when no device can be opened or
// when the environment variable KINETRA_AUDIO is "null", consumes them in real time
// without sound. Either position advances only while data is there to play, so the
// position is the audio clock of the renderer.
//
// A test hook: when KINETRA_AUDIO_CAPTURE names a file, the null output appends every
// byte written to it.
//
// Threads: one caller at a time (the renderer serialises calls under its output lock).
#pragma once

#include <cstdint>
#include <memory>

#include "dshow/MediaTypes.h"

namespace kinetra {

class TAudioOutput {
 public:
  virtual ~TAudioOutput() = default;
  // Queues interleaved samples of the format the output was made for (whole frames).
  virtual HRESULT Write(const BYTE* data, size_t size) = 0;
  // Stops and resumes playing; queued data stays.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Drops what is queued and not yet played.
  virtual void Flush() = 0;
  // Frames played since the output was made; true while it is playing (running with
  // data queued).
  virtual bool Position(uint64_t* playedFrames) = 0;
};

// An output for format (PCM or IEEE float, interleaved): ALSA when possible, else null.
// Null only when format is unusable. The output starts paused.
std::unique_ptr<TAudioOutput> CreateAudioOutput(const WAVEFORMATEX& format, bool isFloat);

}  // namespace kinetra
