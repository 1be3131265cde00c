// TColorControl: the overlay surface's colour controls of a TDSVideoWindowEx2 as
// persisted properties; TDSVideoWindowEx2Caps: which of them the overlay supports and
// whether the window holds an overlay mixer.
//
// Live means: the owning window is not being designed and its graph component is attached
// and active. A live read asks the overlay mixer's input pin (IMixerPinConfig2) first; a
// live write sets the supported controls on it. Otherwise values are only stored, and the
// window writes them at its next overlay set-up (ReadDefault, then UpdateColorControls).
//
// User-interface thread only; no lock.
#pragma once

#include "dshow/OverlayMixer.h"
#include "vcl/Classes.h"

class TDSVideoWindowEx2;

class TColorControl : public TPersistent {
  KINETRA_CLASS(TColorControl, TPersistent)

 public:
  // The neutral values; the defaults record holds them with every flag set.
  explicit TColorControl(TDSVideoWindowEx2* owner);

  static void Published(TPropertyTable<TColorControl>& t);

  // Getters read the overlay first when live; setters throw Exception with the range in
  // the message for a value outside it (nothing changes) and write the overlay when live.
  int GetBrightness();
  void SetBrightness(int value);  // 0..10000
  int GetContrast();
  void SetContrast(int value);  // 0..20000
  int GetHue();
  void SetHue(int value);  // -180..180
  int GetSaturation();
  void SetSaturation(int value);  // 0..20000
  int GetSharpness();
  void SetSharpness(int value);  // 0..10
  int GetGamma();
  void SetGamma(int value);  // 1..500
  bool GetUtilColor();
  void SetUtilColor(bool value);

  // Live: the overlay's current controls become the defaults record (its flags tell which
  // controls the overlay supports); nothing on failure.
  void ReadDefault();
  // Live: writes the current values of the supported controls (the defaults' flags).
  void UpdateColorControls();
  // Live: the overlay's values become the current ones. A failed read keeps the current
  // values, which are the user's stored settings.
  void GetColorControls();
  // The defaults record's values become the current ones; written to the overlay when live.
  void RestoreDefault();

  // The flags of the defaults record (DDCOLOR_ bits).
  DWORD SupportedFlags() const { return defaults_.dwFlags; }

 private:
  bool Live() const;
  // The first input pin's IMixerPinConfig2 of the graph's last overlay mixer, or null.
  ComPtr<IMixerPinConfig2> MixerConfig() const;
  void Store(LONG& field, int value);

  LONG brightness_ = 750, contrast_ = 10000, hue_ = 0, saturation_ = 10000, sharpness_ = 5, gamma_ = 1;
  bool colorEnable_ = true;
  DDCOLORCONTROL defaults_;
  TDSVideoWindowEx2* owner_;
};

class TDSVideoWindowEx2Caps : public TPersistent {
  KINETRA_CLASS(TDSVideoWindowEx2Caps, TPersistent)

 public:
  explicit TDSVideoWindowEx2Caps(TDSVideoWindowEx2* owner) : owner_(owner) {}

  static void Published(TPropertyTable<TDSVideoWindowEx2Caps>& t);

  bool GetCanOverlay() const;
  bool GetCanControlBrigtness() const { return Has(DDCOLOR_BRIGHTNESS); }
  bool GetCanControlContrast() const { return Has(DDCOLOR_CONTRAST); }
  bool GetCanControlHue() const { return Has(DDCOLOR_HUE); }
  bool GetCanControlSaturation() const { return Has(DDCOLOR_SATURATION); }
  bool GetCanControlSharpness() const { return Has(DDCOLOR_SHARPNESS); }
  bool GetCanControlGamma() const { return Has(DDCOLOR_GAMMA); }
  bool GetCanControlUtilizedColor() const { return Has(DDCOLOR_COLORENABLE); }

 private:
  bool Has(DWORD flag) const;

  TDSVideoWindowEx2* owner_;
};
