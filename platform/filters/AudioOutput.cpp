/*
 * Plays interleaved audio frames and reports how many have been played, which lets the caller use
 * the output as a clock. CreateAudioOutput tries the ALSA device first, unless the environment
 * asks for the null output, and falls back to the null output if that fails. Both outputs keep a
 * running total of frames written: ALSA subtracts the device's delay from it, while the null
 * output moves a played count towards it by elapsed time. A flush pulls the total back to the
 * played position, so the count carries on instead of restarting.
 */
#include "AudioOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filters/AlsaLog.h"

namespace kinetra {
namespace {

// Consumes the data at the format's rate against the monotonic clock.
class TNullAudioOutput final : public TAudioOutput {
 public:
  TNullAudioOutput(const WAVEFORMATEX& format) : FRate(format.nSamplesPerSec), FFrameBytes(format.nBlockAlign) {
    if (const char* path = std::getenv("KINETRA_AUDIO_CAPTURE"); path && *path) FCapture = std::fopen(path, "ab");
  }
  ~TNullAudioOutput() override {
    if (FCapture) std::fclose(FCapture);
  }

  HRESULT Write(const BYTE* data, size_t size) override {
    // Time up to now is settled against the old data first; otherwise a spell with nothing queued
    // would count as playing the new data.
    Advance();
    if (FCapture) {
      std::fwrite(data, 1, size, FCapture);
      // Flushed at each write so that the captured data reaches the file without waiting for the
      // output to close.
      std::fflush(FCapture);
    }
    if (FPlayed == FWritten) FAnchor = Now();  // playing starts (again) from this moment
    FWritten += size / FFrameBytes;
    return S_OK;
  }
  void Pause() override {
    // Must run before FRunning changes, as Advance counts elapsed time only while it is set.
    Advance();
    FRunning = false;
  }
  void Resume() override {
    Advance();
    FRunning = true;
    FAnchor = Now();
  }
  void Flush() override {
    Advance();
    FWritten = FPlayed;
  }
  bool Position(uint64_t* playedFrames) override {
    Advance();
    *playedFrames = FPlayed;
    return FRunning && FPlayed < FWritten;
  }

 private:
  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  // Moves the played position on by the time passed while running.
  void Advance() {
    const double now = Now();
    if (FRunning && FPlayed < FWritten) {
      // At 48000 Hz, 0.01001 s is 480.48 frames: 480 are counted and the anchor moves 0.01 s,
      // leaving 0.48 for the next call. The result is capped at FWritten.
      const auto frames = static_cast<uint64_t>((now - FAnchor) * FRate);
      const uint64_t played = std::min(FWritten, FPlayed + frames);
      // Keep the fraction of a frame not yet counted.
      FAnchor += static_cast<double>(played - FPlayed) / FRate;
      FPlayed = played;
    }
    // While paused or out of data the anchor follows the clock, so idle time is not counted later.
    if (!FRunning || FPlayed >= FWritten) FAnchor = now;
  }

  const double FRate;
  const size_t FFrameBytes;
  std::FILE* FCapture = nullptr;
  bool FRunning = false;
  double FAnchor = 0;
  uint64_t FWritten = 0;
  uint64_t FPlayed = 0;
};

class TAlsaAudioOutput final : public TAudioOutput {
 public:
  // Takes over the open device handle and closes it on destruction.
  TAlsaAudioOutput(snd_pcm_t* pcm, size_t frameBytes) : FPcm(pcm), FFrameBytes(frameBytes) {}
  ~TAlsaAudioOutput() override {
    snd_pcm_drop(FPcm);
    snd_pcm_close(FPcm);
  }

  HRESULT Write(const BYTE* data, size_t size) override {
    snd_pcm_uframes_t left = size / FFrameBytes;
    while (left > 0) {
      const snd_pcm_sframes_t n = snd_pcm_writei(FPcm, data, left);
      if (n < 0) {
        // Recovers from an underrun or a suspend, then the loop retries the same frames, since
        // data and left have not moved.
        if (snd_pcm_recover(FPcm, static_cast<int>(n), 1) < 0) return E_FAIL;
        continue;
      }
      FWritten += static_cast<uint64_t>(n);
      data += static_cast<size_t>(n) * FFrameBytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return S_OK;
  }
  void Pause() override {
    FPaused = true;
    if (snd_pcm_state(FPcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(FPcm, 1) < 0) Drop();
  }
  void Resume() override {
    FPaused = false;
    if (snd_pcm_state(FPcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(FPcm, 0);
  }
  void Flush() override { Drop(); }
  bool Position(uint64_t* playedFrames) override {
    snd_pcm_sframes_t delay = 0;
    const bool running = snd_pcm_state(FPcm) == SND_PCM_STATE_RUNNING;
    if (snd_pcm_delay(FPcm, &delay) < 0 || delay < 0) delay = 0;
    *playedFrames = FWritten - std::min<uint64_t>(FWritten, static_cast<uint64_t>(delay));
    return running && delay > 0;
  }

 private:
  void Drop() {
    uint64_t played = 0;
    // The position must be read before snd_pcm_drop discards the queue it is worked out from. The
    // prepare call then makes the device ready for writes again.
    Position(&played);
    snd_pcm_drop(FPcm);
    snd_pcm_prepare(FPcm);
    FWritten = played;
  }

  snd_pcm_t* const FPcm;
  const size_t FFrameBytes;
  uint64_t FWritten = 0;
  bool FPaused = true;
};

// Returns null for an unsupported sample size or any device failure, and the caller then uses the
// null output. 24-bit samples are packed in three bytes; isFloat matters only at 32 bits.
std::unique_ptr<TAudioOutput> OpenAlsa(const WAVEFORMATEX& format, bool isFloat) {
  snd_pcm_format_t sample;
  switch (format.wBitsPerSample) {
    case 8: sample = SND_PCM_FORMAT_U8; break;
    case 16: sample = SND_PCM_FORMAT_S16_LE; break;
    case 24: sample = SND_PCM_FORMAT_S24_3LE; break;
    case 32: sample = isFloat ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_S32_LE; break;
    default: return nullptr;
  }
  snd_pcm_t* pcm = nullptr;
  filters::RouteAlsaLog();
  // Opened without waiting for a busy device, then used with blocking writes.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (snd_pcm_nonblock(pcm, 0) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  // Half a second of device buffer: more than the renderer writes ahead.
  if (snd_pcm_set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels, format.nSamplesPerSec, 1,
                         500000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<TAlsaAudioOutput>(pcm, format.nBlockAlign);
}

}  // namespace

std::unique_ptr<TAudioOutput> CreateAudioOutput(const WAVEFORMATEX& format, bool isFloat) {
  // Both values are used as divisors by the outputs.
  if (format.nBlockAlign == 0 || format.nSamplesPerSec == 0) return nullptr;
  const char* kind = std::getenv("KINETRA_AUDIO");
  if (!kind || std::string(kind) != "null") {
    if (auto alsa = OpenAlsa(format, isFloat)) return alsa;
  }
  return std::make_unique<TNullAudioOutput>(format);
}

}  // namespace kinetra
