// A filter's or a pin's property pages in the platform's property frame, and the driver
// dialogs of capture devices and compressors.
//
// Threads: the UI thread. The frame and the dialogs are modal: the calls return when they
// close.
#pragma once

#include <cstdint>

#include "dshow/Strmif.h"

// The page kinds ShowFilterPropertyPage and HaveFilterPropertyPage accept: the filter's
// own pages (ISpecifyPropertyPages), the capture dialogs (IAMVfwCaptureDialogs: display,
// format, source) and the compressor dialogs (IAMVfwCompressDialogs: configuration, about).
enum TPropertyPage : uint8_t {
  ppDefault,
  ppVFWCapDisplay,
  ppVFWCapFormat,
  ppVFWCapSource,
  ppVFWCompConfig,
  ppVFWCompAbout,
};

// S_FALSE for a null filter. ppDefault: the frame over parent at (0, 0), captioned with
// the filter's name, for the filter and the pages it names; the failure of the interface
// query or of GetPages when it has none to name. Capture kinds: the dialog when HasDialog
// answers S_OK. Compressor kinds: the dialog when the query dialog code answers S_OK. The
// result is the last code obtained; E_INVALIDARG for a kind out of range.
HRESULT ShowFilterPropertyPage(HWND parent, IBaseFilter* filter, TPropertyPage kind);

// Whether the filter offers that kind: its pages (ISpecifyPropertyPages answered), or the
// dialog (HasDialog, or the compressor's query code, did not fail). False for null.
bool HaveFilterPropertyPage(IBaseFilter* filter, TPropertyPage kind);

// S_FALSE for a null pin; otherwise as ppDefault with the pin as the object and the pin's
// name as the caption.
HRESULT ShowPinPropertyPage(HWND parent, IPin* pin);
