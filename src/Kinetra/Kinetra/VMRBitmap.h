// TVMRBitmap: a still picture (a logo, a caption) blended over the video of a TVideoWindow
// whose renderer is the mixing renderer. The object keeps the parameter record it hands to
// the renderer's IVMRMixerBitmap9 and a memory device context holding its own copy of the
// loaded picture; property writes only change the record, which reaches the renderer with
// the next Draw (a new picture), Update (new parameters) or DrawTo.
//
// The copy belongs to this object: the application keeps its TBitmap and may change or
// free it after loading. The object watches its video window through free notification
// and does nothing with a window that has gone.
//
// User-interface thread only; no lock.
#pragma once

#include <memory>

#include "Kinetra/Kinetra/VideoWindow.h"
#include "dshow/Vmr9.h"
#include "vcl/Graphics.h"

enum TVMRBitmapOption { vmrbDisable, vmrbSrcColorKey, vmrbSrcRect };
KINETRA_ENUM_NAMES(TVMRBitmapOption, "vmrbDisable", "vmrbSrcColorKey", "vmrbSrcRect");
using TVMRBitmapOptions = TSet<TVMRBitmapOption>;

class TVMRBitmap : public TObject {
  KINETRA_CLASS(TVMRBitmap, TObject)

 public:
  // EAssertionFailed "No valid video Window." for a null window. Alpha 1.0, everything else
  // 0, flags VMR9AlphaBitmap_hDC.
  explicit TVMRBitmap(TVideoWindow* videoWindow);
  ~TVMRBitmap() override;

  // Copies the bitmap into a memory context compatible with the video window (EAssertion-
  // Failed "Invalid Bitmap." for null). A failure, or an empty bitmap, leaves nothing loaded.
  void LoadBitmap(TBitmap* bitmap);
  // Loads a bitmap of the size and format filled with the colour.
  void LoadEmptyBitmap(int width, int height, TPixelFormat pixelFormat, TColor color);
  // Releases the loaded picture; the renderer keeps what it was given.
  void ResetBitmap();

  // The record to the renderer as a new picture (SetAlphaBitmap) or as new parameters
  // (UpdateAlphaBitmapParameters); nothing without a mixing renderer. Results are ignored.
  void Draw();
  void Update();
  // Sets Dest and Alpha, then Update (update true) or Draw.
  void DrawTo(float left, float top, float right, float bottom, float alpha, bool update = false);

  TVMRBitmapOptions GetOptions() const { return options_; }
  // Rebuilds the record's flags from VMR9AlphaBitmap_hDC and the options.
  void SetOptions(TVMRBitmapOptions value);
  float GetAlpha() const { return record_.fAlpha; }
  void SetAlpha(float value) { record_.fAlpha = value; }
  COLORREF GetColorKey() const { return record_.clrSrcKey; }
  void SetColorKey(COLORREF value) { record_.clrSrcKey = value; }
  RECT GetSource() const { return record_.rSrc; }
  void SetSource(const RECT& value) { record_.rSrc = value; }
  VMR9NormalizedRect GetDest() const { return record_.rDest; }
  void SetDest(const VMR9NormalizedRect& value) { record_.rDest = value; }
  float GetDestLeft() const { return record_.rDest.left; }
  void SetDestLeft(float value) { record_.rDest.left = value; }
  float GetDestTop() const { return record_.rDest.top; }
  void SetDestTop(float value) { record_.rDest.top = value; }
  float GetDestRight() const { return record_.rDest.right; }
  void SetDestRight(float value) { record_.rDest.right = value; }
  float GetDestBottom() const { return record_.rDest.bottom; }
  void SetDestBottom(float value) { record_.rDest.bottom = value; }
  // The record as it goes to the renderer.
  const VMR9AlphaBitmap& GetRecord() const { return record_; }

  // Draws on the loaded picture; without one it has no context.
  TCanvas* GetCanvas() const { return canvas_.get(); }
  // The video window, or null once it has been destroyed.
  TVideoWindow* GetVideoWindow() const;

 private:
  class TWindowWatch;
  ComPtr<IVMRMixerBitmap9> Mixer() const;

  std::unique_ptr<TWindowWatch> watch_;
  std::unique_ptr<TCanvas> canvas_;
  VMR9AlphaBitmap record_{};
  TVMRBitmapOptions options_;
  HGDIOBJ previous_ = nullptr;
};
