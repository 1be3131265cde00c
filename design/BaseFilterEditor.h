// TFormBaseFilter: the modal dialog in which the filter property editor picks one filter
// from the system's device categories, and which shows what the chosen filter offers: its
// interfaces, its pins with their interfaces and media types, its property pages and the
// capture and compressor dialogs. A tree entry chosen stores its moniker in the dialog's
// own TFilter ("Filter"), whose BaseFilter is what the property editor copies back on OK;
// that TFilter puts the filter into the dialog's graph ("FilterGraph"), where it is
// inspected.
//
// The tree is filled with one enumeration of each category; every filter node keeps the
// moniker it was listed with, so no entry is looked up again by its position. When the
// edited TFilter already holds a filter made from the chosen moniker (a live graph), the
// dialog shows that filter instead of making a second one (an exclusive capture device
// could not be opened twice).
//
// User-interface thread only (COM initialised on it); no lock.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/FilterPropertyPages.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "Kinetra/Kinetra/Filter.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

// One entry of the interface table: a name and the interface's identifier.
struct TDSitf {
  std::string Name;
  GUID IID;
};
// The interfaces the dialog asks filters and pins for, in the documented order.
extern const std::array<TDSitf, 383> DSItfs;

// The data of a tree node: the category index (top-level node) or the filter's index in its
// category, the text colour of a filter node, and, for a filter node, the moniker it was
// listed with and the filter's class.
struct TNodeItem {
  int Index = 0;
  TColor Color = clBlack;
  ComPtr<IMoniker> Moniker;
  GUID CLSID = GUID_NULL;
};

// The text colour of a filter by the kind its moniker's display name gives (the text between
// its first and second colon, or after the first colon when there is no second, in upper
// case): "DMO" green, "KS" red, "CM" blue, "PNP" purple, anything else black.
TColor FilterColorOfDisplayName(const std::u16string& displayName);

// A picture on a form: paints its bitmap at its top left corner, olive pixels left out.
class TGlyphImage : public TCustomControl {
  KINETRA_CLASS(TGlyphImage, TCustomControl)

 public:
  explicit TGlyphImage(TComponent* owner) : TCustomControl(owner) { SetColor(clBtnFace); }
  TBitmap* GetPicture() { return &picture_; }

 protected:
  void Paint() override;

 private:
  TBitmap picture_;
};

// A pop-up menu whose OnPopup may withdraw it (CancelPopup): nothing is then shown.
class TCancelablePopupMenu : public TPopupMenu {
  KINETRA_CLASS(TCancelablePopupMenu, TPopupMenu)

 public:
  explicit TCancelablePopupMenu(TComponent* owner) : TPopupMenu(owner) {}
  void Popup(int x, int y) override;
  void CancelPopup() { cancelled_ = true; }

 private:
  bool cancelled_ = false;
};

class TFormBaseFilter : public TForm {
  KINETRA_CLASS(TFormBaseFilter, TForm)

 public:
  explicit TFormBaseFilter(TComponent* owner);
  ~TFormBaseFilter() override;

  // The component whose property is edited, when it is a TFilter (null: none). Its own
  // filter is shown when the chosen moniker is the one it was made from.
  void SetEditedFilter(TFilter* filter) { FEditedFilter = filter; }

  // Runs FormShow, then shows the form modally.
  TModalResult ShowModal();

  // Lists every category with its filters, sorted by name.
  void RefreshTree();
  // Lists the interfaces and pins of the inspected filter.
  void GetFilterInfo();
  // The filter being inspected: the dialog's TFilter's, or the edited TFilter's own.
  const ComPtr<IBaseFilter>& InspectedFilter() const { return FInspected; }

  TPageControl* PageControl1;
  TTabSheet* SelectorSheet;
  TTabSheet* PinsSheet;
  TTabSheet* InfoSheet;
  TLabel* lbFilters;
  TTreeView* Filters;
  TLabel* lbInterfaces;
  TListBox* Interfaces;
  TLabel* lbPins;
  TListBox* Pins;
  TMemo* MonikerTag;
  TLabel* lbPins1;
  TListBox* Pins1;
  TLabel* lbPinInterfaces;
  TListBox* PinInterfaces;
  TLabel* lbMediaTypes;
  TListBox* MediaTypes;
  TSpeedButton* InfoBtn;
  TButton* btOK;
  TButton* btCancel;
  TFilterGraph* FilterGraph;
  TFilter* Filter;
  TCancelablePopupMenu* PopupMenu;
  TMenuItem* PropertyPage;
  TMenuItem* VFWCapture;
  TMenuItem* VFWFormat;
  TMenuItem* VFWSource;
  TMenuItem* VFWDisplay;
  TMenuItem* VFWCompress;
  TMenuItem* Config1;
  TMenuItem* VFWAbout;
  TCancelablePopupMenu* PinMenu;
  TMenuItem* PinProperty;

  std::unique_ptr<TSysDevEnum> SysDevEnum;
  std::unique_ptr<TPinList> PinList;
  std::unique_ptr<TBitmap> InputBitmap;
  std::unique_ptr<TBitmap> OutputBitmap;

 private:
  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FiltersChange(TObject* Sender, TTreeNode* Node);
  void FiltersCustomDrawItem(TTreeView* Sender, TTreeNode* Node, TCustomDrawState State, bool& DefaultDraw);
  void FiltersDblClick(TObject* Sender);
  void InterfacesDblClick(TObject* Sender);
  void PinsDrawItem(TWinControl* Control, int Index, RECT Rect, TOwnerDrawState State);
  void PinsMeasureItem(TWinControl* Control, int Index, int& Height);
  void PinsSheetShow(TObject* Sender);
  void Pins1Click(TObject* Sender);
  void PinInterfacesDblClick(TObject* Sender);
  void PopupMenuPopup(TObject* Sender);
  void PinMenuPopup(TObject* Sender);
  void PinPropertyClick(TObject* Sender);
  void InfoBtnClick(TObject* Sender);

  // Stores the moniker in Filter's BaseFilter and makes the filter to inspect.
  void Inspect(IMoniker* moniker);
  // The edited TFilter's own filter when it was made from that moniker, else null.
  ComPtr<IBaseFilter> EditedFilterOf(IMoniker* moniker) const;
  // Whether the inspected filter (or the dialog's TFilter component) answers the interface.
  bool FilterAnswers(REFIID iid) const;
  // The pin selected in the pin list of the visible sheet, or null.
  ComPtr<IPin> SelectedPin() const;
  void ShowPage(TPropertyPage kind);
  void BuildControls();
  void BuildMenus();
  void BuildInfoSheet();

  TFilter* FEditedFilter = nullptr;
  ComPtr<IBaseFilter> FInspected;
  // The data of every node, in enumeration order (categories, each followed by its filters).
  std::vector<std::unique_ptr<TNodeItem>> FNodeItems;
};
