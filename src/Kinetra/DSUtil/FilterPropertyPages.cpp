/*
 * Opens property pages and Video for Windows driver dialogs for a filter or pin, and tells whether
 * a filter offers them. The default kind and pins go through ShowPages, which asks the object for
 * its page list and hands it to the OLE property frame. The other kinds are looked up in kDialogs,
 * then asked about with a query code before the dialog is shown.
 */
#include "Kinetra/DSUtil/FilterPropertyPages.h"

#include "com/Com.h"
#include "com/OCIdl.h"

namespace {

// Rows follow the order of TPropertyPage without ppDefault and are read as kDialogs[kind - 1]:
// ppVFWCompConfig is 4 and takes row 3. Both the enumeration and the table must change together.
struct TDialogCodes {
  int show;
  int query;
};

// The dialog codes of each kind after ppDefault: the dialog shown and the code asked first.
constexpr TDialogCodes kDialogs[] = {
    {VfwCaptureDialog_Display, VfwCaptureDialog_Display},
    {VfwCaptureDialog_Format, VfwCaptureDialog_Format},
    {VfwCaptureDialog_Source, VfwCaptureDialog_Source},
    {VfwCompressDialog_Config, VfwCompressDialog_QueryConfig},
    {VfwCompressDialog_About, VfwCompressDialog_QueryAbout},
};

// Relies on the three capture kinds being adjacent in TPropertyPage.
bool IsCaptureKind(TPropertyPage kind) { return kind >= ppVFWCapDisplay && kind <= ppVFWCapSource; }

// The object's pages in the frame, captioned with caption. The page list is used only when
// GetPages succeeded.
HRESULT ShowPages(HWND parent, IUnknown* object, const WCHAR* caption) {
  ComPtr<ISpecifyPropertyPages> specify;
  HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, specify.AsOut());
  if (FAILED(hr)) return hr;
  CAUUID pages{0, nullptr};
  hr = specify->GetPages(&pages);
  if (FAILED(hr)) return hr;
  IUnknown* objects[] = {object};
  hr = OleCreatePropertyFrame(parent, 0, 0, caption, 1, objects, pages.cElems, pages.pElems, 0, 0, nullptr);
  // GetPages allocates the array and the caller owns it, so it is freed whether or not the frame
  // opened.
  CoTaskMemFree(pages.pElems);
  return hr;
}

}  // namespace

HRESULT ShowFilterPropertyPage(HWND parent, IBaseFilter* filter, TPropertyPage kind) {
  if (!filter) return S_FALSE;
  if (kind > ppVFWCompAbout) return E_INVALIDARG;
  if (kind == ppDefault) {
    // Starts zeroed, so a filter that gives no information yields an empty caption and no graph to
    // release.
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    const HRESULT hr = ShowPages(parent, filter, info.achName);
    // QueryFilterInfo adds a reference to the graph it reports; without this Release the graph
    // would be kept alive.
    if (info.pGraph) info.pGraph->Release();
    return hr;
  }
  const TDialogCodes codes = kDialogs[kind - 1];
  if (IsCaptureKind(kind)) {
    ComPtr<IAMVfwCaptureDialogs> dialogs;
    HRESULT hr = filter->QueryInterface(IID_IAMVfwCaptureDialogs, dialogs.AsOut());
    if (FAILED(hr)) return hr;
    hr = dialogs->HasDialog(codes.query);
    // S_FALSE means the driver lacks the dialog. It is a success code, so the test is for S_OK,
    // and the code goes back to the caller unchanged.
    return hr == S_OK ? dialogs->ShowDialog(codes.show, parent) : hr;
  }
  ComPtr<IAMVfwCompressDialogs> dialogs;
  HRESULT hr = filter->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.AsOut());
  if (FAILED(hr)) return hr;
  // Compressors have no HasDialog; the query code sent through ShowDialog asks the question
  // without opening a window.
  hr = dialogs->ShowDialog(codes.query, nullptr);
  return hr == S_OK ? dialogs->ShowDialog(codes.show, parent) : hr;
}

bool HaveFilterPropertyPage(IBaseFilter* filter, TPropertyPage kind) {
  if (!filter || kind > ppVFWCompAbout) return false;
  if (kind == ppDefault) {
    ComPtr<ISpecifyPropertyPages> specify;
    return SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.AsOut()));
  }
  const TDialogCodes codes = kDialogs[kind - 1];
  if (IsCaptureKind(kind)) {
    ComPtr<IAMVfwCaptureDialogs> dialogs;
    return SUCCEEDED(filter->QueryInterface(IID_IAMVfwCaptureDialogs, dialogs.AsOut())) &&
           SUCCEEDED(dialogs->HasDialog(codes.query));
  }
  ComPtr<IAMVfwCompressDialogs> dialogs;
  // Sends only the query code, so asking does not open the dialog.
  return SUCCEEDED(filter->QueryInterface(IID_IAMVfwCompressDialogs, dialogs.AsOut())) &&
         SUCCEEDED(dialogs->ShowDialog(codes.query, nullptr));
}

HRESULT ShowPinPropertyPage(HWND parent, IPin* pin) {
  if (!pin) return S_FALSE;
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  const HRESULT hr = ShowPages(parent, pin, info.achName);
  if (info.pFilter) info.pFilter->Release();
  return hr;
}
