/*
 * Keeps a memory device context with a picture in it and the record that describes it to the
 * mixing renderer. LoadBitmap gives the record and the canvas the same context, so drawing on the
 * canvas changes the picture the record points to; Draw then hands it over. ResetBitmap takes a
 * loaded context apart, before each load and on destruction. The window is reached through the
 * watch, so Mixer and LoadBitmap first find out whether it still exists.
 */
#include "Kinetra/Kinetra/VMRBitmap.h"

#include <cstring>

#include "vcl/SysUtils.h"

// Holds the video window and forgets it when the window is destroyed.
class TVMRBitmap::TWindowWatch : public TComponent {
 public:
  explicit TWindowWatch(TVideoWindow* window) : TComponent(nullptr), window_(window) { FreeNotification(window); }
  ~TWindowWatch() override {
    if (window_) RemoveFreeNotification(window_);
  }
  TVideoWindow* Window() const { return window_; }

  // Runs when the window is destroyed; the null pointer also keeps the destructor from calling a
  // dead window.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == window_) window_ = nullptr;
  }

 private:
  TVideoWindow* window_;
};

TVMRBitmap::TVMRBitmap(TVideoWindow* videoWindow) {
  Assert(videoWindow != nullptr, "No valid video Window.");
  canvas_ = std::make_unique<TCanvas>();
  watch_ = std::make_unique<TWindowWatch>(videoWindow);
  std::memset(&record_, 0, sizeof record_);
  SetOptions({});
  record_.hdc = nullptr;
  record_.fAlpha = 1.0f;
}

TVMRBitmap::~TVMRBitmap() { ResetBitmap(); }

TVideoWindow* TVMRBitmap::GetVideoWindow() const { return watch_->Window(); }

void TVMRBitmap::LoadBitmap(TBitmap* bitmap) {
  Assert(bitmap != nullptr, "Invalid Bitmap.");
  ResetBitmap();
  TVideoWindow* window = GetVideoWindow();
  if (!window || bitmap->Empty()) return;
  const HWND handle = window->GetHandle();
  const HDC windowDc = GetDC(handle);
  if (!windowDc) return;
  const HDC memory = CreateCompatibleDC(windowDc);
  // The window's context serves only as the pattern for the memory context and goes back before
  // the result is tested, so no path keeps it.
  ReleaseDC(handle, windowDc);
  if (!memory) return;
  // The picture is copied: the application's bitmap stays its own.
  const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  // 32 bits whatever the source has; BitBlt converts.
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP copy = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  BITMAP description;
  if (!copy || GetObject(copy, sizeof description, &description) == 0) {
    if (copy) DeleteObject(copy);
    DeleteDC(memory);
    return;
  }
  // The context's original bitmap is kept because ResetBitmap must select it back before the copy
  // can be deleted.
  previous_ = SelectObject(memory, copy);
  if (!previous_) {
    DeleteObject(copy);
    DeleteDC(memory);
    return;
  }
  BitBlt(memory, 0, 0, width, height, bitmap->GetCanvas()->GetHandle(), 0, 0, SRCCOPY);
  record_.hdc = memory;
  canvas_->SetHandle(memory);
}

void TVMRBitmap::LoadEmptyBitmap(int width, int height, TPixelFormat pixelFormat, TColor color) {
  const auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  bitmap->SetPixelFormat(pixelFormat);
  TCanvas* canvas = bitmap->GetCanvas();
  canvas->BrushColor = color;
  canvas->FillRect(RECT{0, 0, width, height});
  LoadBitmap(bitmap.get());
}

void TVMRBitmap::ResetBitmap() {
  canvas_->SetHandle(nullptr);
  if (!record_.hdc) return;
  // SelectObject returns the copy it replaces, so this puts the old bitmap back and deletes the
  // copy in one step.
  DeleteObject(SelectObject(record_.hdc, previous_));
  DeleteDC(record_.hdc);
  record_.hdc = nullptr;
  previous_ = nullptr;
}

ComPtr<IVMRMixerBitmap9> TVMRBitmap::Mixer() const {
  ComPtr<IVMRMixerBitmap9> mixer;
  // The video window passes an interface it lacks itself on to its renderer; mixer stays null when
  // that has none.
  if (TVideoWindow* window = GetVideoWindow()) window->QueryInterface(IidOf<IVMRMixerBitmap9>(), mixer.AsOut());
  return mixer;
}

void TVMRBitmap::Draw() {
  if (const ComPtr<IVMRMixerBitmap9> mixer = Mixer()) mixer->SetAlphaBitmap(&record_);
}

void TVMRBitmap::Update() {
  if (const ComPtr<IVMRMixerBitmap9> mixer = Mixer()) mixer->UpdateAlphaBitmapParameters(&record_);
}

void TVMRBitmap::DrawTo(float left, float top, float right, float bottom, float alpha, bool update) {
  record_.rDest = VMR9NormalizedRect{left, top, right, bottom};
  record_.fAlpha = alpha;
  if (update)
    Update();
  else
    Draw();
}

void TVMRBitmap::SetOptions(TVMRBitmapOptions value) {
  options_ = value;
  record_.dwFlags = VMR9AlphaBitmap_hDC;
  if (value.Contains(vmrbDisable)) record_.dwFlags |= VMR9AlphaBitmap_Disable;
  if (value.Contains(vmrbSrcColorKey)) record_.dwFlags |= VMR9AlphaBitmap_SrcColorKey;
  if (value.Contains(vmrbSrcRect)) record_.dwFlags |= VMR9AlphaBitmap_SrcRect;
}
