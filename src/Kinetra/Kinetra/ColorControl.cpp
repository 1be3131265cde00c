/*
 * Keeps a set of colour values, passes them to the overlay mixer in the owner's active graph, and
 * tells which of them that overlay can change. A setter checks its range, stores the value and
 * calls UpdateColorControls; a getter first refreshes the values through GetColorControls. Both
 * paths go through Live and then MixerConfig, and without a mixer pin only the stored values
 * count. The flags in defaults_ link the two classes: they limit what is written and give the
 * capability answers, so ReadDefault has to run before the first write to a new overlay.
 */
#include "Kinetra/Kinetra/ColorControl.h"

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/Kinetra/DSVideoWindowEx2.h"
#include "dshow/Uuids.h"
#include "vcl/SysUtils.h"

namespace {

// The flags start as DDCOLOR_ALL, so until ReadDefault has succeeded once, every control counts as
// supported.
constexpr DDCOLORCONTROL kNeutral{sizeof(DDCOLORCONTROL), DDCOLOR_ALL, 750, 10000, 0, 10000, 5, 1, 1, 0};

// Both limits are allowed values, and the exception leaves before the caller stores anything:
// SetHue(-180) is accepted, while SetHue(-181) throws with hue_ and the overlay as they were. The
// dot in the messages groups thousands, so 10.000 stands for 10000.
void CheckRange(int value, int low, int high, const char* message) {
  if (value < low || value > high) throw Exception(Format(message, value));
}

}  // namespace

// --- TColorControl ----------------------------------------------------------------------

TColorControl::TColorControl(TDSVideoWindowEx2* owner) : defaults_(kNeutral), owner_(owner) {}

void TColorControl::Published(TPropertyTable<TColorControl>& t) {
  t.Integer("Brightness", &TColorControl::GetBrightness, &TColorControl::SetBrightness);
  t.Integer("Contrast", &TColorControl::GetContrast, &TColorControl::SetContrast);
  t.Integer("Hue", &TColorControl::GetHue, &TColorControl::SetHue);
  t.Integer("Saturation", &TColorControl::GetSaturation, &TColorControl::SetSaturation);
  t.Integer("Sharpness", &TColorControl::GetSharpness, &TColorControl::SetSharpness);
  t.Integer("Gamma", &TColorControl::GetGamma, &TColorControl::SetGamma);
  t.Bool("ColorEnable", &TColorControl::GetUtilColor, &TColorControl::SetUtilColor);
}

// MixerConfig uses the owner and its graph without checking them, so its callers ask this first
// and leave when it is false.
bool TColorControl::Live() const {
  if (!owner_ || owner_->GetComponentState().Contains(csDesigning)) return false;
  const TFilterGraph* graph = owner_->GetFilterGraph();
  return graph && graph->GetActive();
}

ComPtr<IMixerPinConfig2> TColorControl::MixerConfig() const {
  ComPtr<IMixerPinConfig2> config;
  ComPtr<IFilterGraph> graph;
  owner_->GetFilterGraph()->QueryInterface(IidOf<IFilterGraph>(), graph.AsOut());
  if (!graph) return config;
  ComPtr<IBaseFilter> mixer;
  const TFilterList filters(graph.Get());
  // The loop does not stop at a match, so with two mixers in the graph the later one in the list
  // is used.
  for (int i = 0; i < filters.GetCount(); ++i) {
    const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
    CLSID clsid = GUID_NULL;
    if (filter && SUCCEEDED(filter->GetClassID(&clsid)) && (clsid == CLSID_OverlayMixer || clsid == CLSID_OverlayMixer2))
      mixer = filter;
  }
  if (!mixer) return config;
  ComPtr<IEnumPins> pins;
  if (FAILED(mixer->EnumPins(&pins)) || !pins) return config;
  ComPtr<IPin> pin;
  // The first input pin decides: if it lacks the interface, the result is null and no later pin is
  // tried. Output pins are passed over.
  while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
    PIN_DIRECTION direction;
    if (FAILED(pin->QueryDirection(&direction))) return config;
    if (direction == PINDIR_INPUT) {
      pin->QueryInterface(IidOf<IMixerPinConfig2>(), config.AsOut());
      return config;
    }
  }
  return config;
}

void TColorControl::ReadDefault() {
  if (!Live()) return;
  const ComPtr<IMixerPinConfig2> config = MixerConfig();
  if (!config) return;
  DDCOLORCONTROL read{};
  // The record carries its own size, which must be set before the call.
  read.dwSize = sizeof read;
  // The record is replaced as a whole, flags included, and only after a successful read; a failed
  // read keeps the earlier values and flags.
  if (SUCCEEDED(config->GetOverlaySurfaceColorControls(&read))) defaults_ = read;
}

void TColorControl::UpdateColorControls() {
  if (!Live()) return;
  const ComPtr<IMixerPinConfig2> config = MixerConfig();
  if (!config) return;
  // Every value goes into the record, but the flags tell the mixer which ones to apply. With
  // DDCOLOR_BRIGHTNESS | DDCOLOR_HUE in the defaults, only brightness_ and hue_ take effect.
  DDCOLORCONTROL c{sizeof(DDCOLORCONTROL), defaults_.dwFlags & DDCOLOR_ALL, brightness_, contrast_, hue_, saturation_,
                   sharpness_, gamma_, colorEnable_ ? 1 : 0, 0};
  if (c.dwFlags) config->SetOverlaySurfaceColorControls(&c);
}

void TColorControl::GetColorControls() {
  if (!Live()) return;
  const ComPtr<IMixerPinConfig2> config = MixerConfig();
  if (!config) return;
  DDCOLORCONTROL read{};
  read.dwSize = sizeof read;
  if (FAILED(config->GetOverlaySurfaceColorControls(&read))) return;
  // A field counts only when its flag is set. The stored value of a control the overlay did not
  // report therefore stays, instead of becoming the zero that read began with.
  const DWORD f = read.dwFlags;
  if (f & DDCOLOR_BRIGHTNESS) brightness_ = read.lBrightness;
  if (f & DDCOLOR_CONTRAST) contrast_ = read.lContrast;
  if (f & DDCOLOR_HUE) hue_ = read.lHue;
  if (f & DDCOLOR_SATURATION) saturation_ = read.lSaturation;
  if (f & DDCOLOR_SHARPNESS) sharpness_ = read.lSharpness;
  if (f & DDCOLOR_GAMMA) gamma_ = read.lGamma;
  if (f & DDCOLOR_COLORENABLE) colorEnable_ = read.lColorEnable != 0;
}

// Sets all the fields first and writes once at the end, so the overlay gets a single update. The
// window calls this while its renderer is being removed, before it disconnects the mixer's pins.
void TColorControl::RestoreDefault() {
  brightness_ = defaults_.lBrightness;
  contrast_ = defaults_.lContrast;
  hue_ = defaults_.lHue;
  saturation_ = defaults_.lSaturation;
  sharpness_ = defaults_.lSharpness;
  gamma_ = defaults_.lGamma;
  colorEnable_ = defaults_.lColorEnable != 0;
  UpdateColorControls();
}

// The reference points at one of this object's own members. It must be assigned before
// UpdateColorControls, which builds its record from the members and sends all supported controls,
// not just the changed one.
void TColorControl::Store(LONG& field, int value) {
  field = value;
  UpdateColorControls();
}

int TColorControl::GetBrightness() {
  GetColorControls();
  return brightness_;
}
void TColorControl::SetBrightness(int value) {
  CheckRange(value, 0, 10000, "Value %d out of range. Value must bee between 0 -> 10.000");
  Store(brightness_, value);
}
int TColorControl::GetContrast() {
  GetColorControls();
  return contrast_;
}
void TColorControl::SetContrast(int value) {
  CheckRange(value, 0, 20000, "Value %d out of range. Value must bee between 0 -> 20.000");
  Store(contrast_, value);
}
int TColorControl::GetHue() {
  GetColorControls();
  return hue_;
}
void TColorControl::SetHue(int value) {
  CheckRange(value, -180, 180, "Value %d out of range. Value must bee between -180 -> 180");
  Store(hue_, value);
}
int TColorControl::GetSaturation() {
  GetColorControls();
  return saturation_;
}
void TColorControl::SetSaturation(int value) {
  CheckRange(value, 0, 20000, "Value %d out of range. Value must bee between 0 -> 20.000");
  Store(saturation_, value);
}
int TColorControl::GetSharpness() {
  GetColorControls();
  return sharpness_;
}
void TColorControl::SetSharpness(int value) {
  CheckRange(value, 0, 10, "Value %d out of range. Value must bee between 0 -> 10");
  Store(sharpness_, value);
}
int TColorControl::GetGamma() {
  GetColorControls();
  return gamma_;
}
void TColorControl::SetGamma(int value) {
  CheckRange(value, 1, 500, "Value %d out of range. Value must bee between 1 -> 500");
  Store(gamma_, value);
}
bool TColorControl::GetUtilColor() {
  GetColorControls();
  return colorEnable_;
}
// Does the work of Store itself, because colorEnable_ is a bool and Store takes a LONG.
void TColorControl::SetUtilColor(bool value) {
  colorEnable_ = value;
  UpdateColorControls();
}

// --- TDSVideoWindowEx2Caps --------------------------------------------------------------

void TDSVideoWindowEx2Caps::Published(TPropertyTable<TDSVideoWindowEx2Caps>& t) {
  // The null setters make the capabilities read-only. They are worked out at each read, from the
  // window's mixer and the flags of that moment.
  t.Bool("CanOverlayGraphic", &TDSVideoWindowEx2Caps::GetCanOverlay, nullptr);
  t.Bool("CanControlBrigtness", &TDSVideoWindowEx2Caps::GetCanControlBrigtness, nullptr);
  t.Bool("CanControlContrast", &TDSVideoWindowEx2Caps::GetCanControlContrast, nullptr);
  t.Bool("CanControlHue", &TDSVideoWindowEx2Caps::GetCanControlHue, nullptr);
  t.Bool("CanControlSaturation", &TDSVideoWindowEx2Caps::GetCanControlSaturation, nullptr);
  t.Bool("CanControlSharpness", &TDSVideoWindowEx2Caps::GetCanControlSharpness, nullptr);
  t.Bool("CanControlGamma", &TDSVideoWindowEx2Caps::GetCanControlGamma, nullptr);
  t.Bool("CanControlColorEnabled", &TDSVideoWindowEx2Caps::GetCanControlUtilizedColor, nullptr);
}

bool TDSVideoWindowEx2Caps::GetCanOverlay() const { return owner_ && owner_->GetOverlayMixer(); }

// Without an owner or a colour control the answer is false.
bool TDSVideoWindowEx2Caps::Has(DWORD flag) const {
  const TColorControl* colors = owner_ ? owner_->GetColorControl() : nullptr;
  return colors && (colors->SupportedFlags() & flag) != 0;
}
