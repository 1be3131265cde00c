/*
 * Runs a modal dialog that lists the system's devices by category, makes a filter of the chosen
 * one and shows its interfaces, pins and media types. ShowModal fills the tree through FormShow;
 * each selection then goes through FiltersChange, Inspect and GetFilterInfo. The handlers share
 * FInspected, the filter on show, and PinList, its pins, whose indexes are also the row numbers of
 * both pin lists. Tree nodes hold bare pointers into FNodeItems, so nodes must be cleared before
 * those entries. FormCloseQuery lets go of the pins and the filter before it takes the graph down.
 */
#include "BaseFilterEditor.h"

#include <algorithm>

#include "FormLayout.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Uuids.h"
#include "win32/Module.h"
#include "win32/Unicode.h"
#include "win32/WinUser.h"

namespace {

using kinetra::design::Place;
using kinetra::design::PlaceLabel;

constexpr TColor kOlive = 0x008080;  // the pin pictures' transparent colour
constexpr int kCharWidth = 7;        // the canvas font's character width, for focus frames
constexpr int kTextHeight = 14;      // the height of a line of text in the canvas font

// Ends a bulk update of the list's items however the scope is left.
class TItemsUpdate {
 public:
  explicit TItemsUpdate(TStrings* items) : items_(items) { items_->BeginUpdate(); }
  ~TItemsUpdate() { items_->EndUpdate(); }
  TItemsUpdate(const TItemsUpdate&) = delete;
  TItemsUpdate& operator=(const TItemsUpdate&) = delete;

 private:
  // Not owned: the strings must outlive this object.
  TStrings* items_;
};

// The moniker's display name; the platform's copy is freed here.
std::u16string DisplayNameOf(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  std::u16string text;
  if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) text = name;
  // CoTaskMemFree accepts null, so a failed call needs no branch of its own.
  CoTaskMemFree(name);
  return text;
}

// A string value of the property bag; empty when it has none.
std::u16string BagText(IPropertyBag* bag, const char16_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::u16string text;
  // Only a BSTR counts: a number or any other type reads as empty text. The length comes from
  // SysStringLen, not from a search for the terminator.
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
    text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return text;
}

// The filter's class named by a "CLSID" text; GUID_NULL when it is missing or malformed.
GUID ClassOfText(const std::u16string& text) {
  GUID clsid = GUID_NULL;
  if (text.empty() || !kinetra::GuidFromString(kinetra::Utf16ToUtf8(text), &clsid)) return GUID_NULL;
  return clsid;
}

// The device's name and class as its property bag gives them.
void ReadDevice(IMoniker* moniker, std::string* name, GUID* clsid) {
  ComPtr<IPropertyBag> bag;
  // On failure the outputs stay as the caller set them, which is why RefreshTree passes in an
  // empty name and GUID_NULL.
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) || !bag) return;
  *name = kinetra::Utf16ToUtf8(BagText(bag.Get(), u"FriendlyName"));
  *clsid = ClassOfText(BagText(bag.Get(), u"CLSID"));
}

// Draws the bitmap with its pixels of the transparent colour left out.
void DrawTransparent(TCanvas* canvas, int left, int top, TBitmap* picture, TColor transparent) {
  TCanvas* source = picture->GetCanvas();
  for (int y = 0; y < picture->GetHeight(); ++y)
    for (int x = 0; x < picture->GetWidth(); ++x) {
      const COLORREF c = source->GetPixel(x, y);
      if (static_cast<TColor>(c) != transparent) canvas->SetPixel(left + x, top + y, static_cast<TColor>(c));
    }
}

// Paints the bitmap's pixels of one colour in another.
void ReplaceColor(TBitmap* picture, TColor from, TColor to) {
  TCanvas* canvas = picture->GetCanvas();
  for (int y = 0; y < picture->GetHeight(); ++y)
    for (int x = 0; x < picture->GetWidth(); ++x)
      if (static_cast<TColor>(canvas->GetPixel(x, y)) == from) canvas->SetPixel(x, y, to);
}

// The module is looked up by the address of DSItfs, so the bitmaps are loaded from the module that
// holds this table, which need not be the executable.
HMODULE PluginModule() { return GetModuleHandleFromAddress(&DSItfs); }

std::unique_ptr<TBitmap> LoadBitmap(const char* name) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromResourceName(PluginModule(), name);
  return bitmap;
}

// onClick can be left out for an item that only opens a submenu, as VFWCapture and VFWCompress do.
TMenuItem* AddMenuItem(TComponent* owner, TMenuItem* parent, const char* name, const char* caption,
                       TNotifyEvent onClick = nullptr) {
  auto* item = new TMenuItem(owner);
  item->SetName(name);
  item->SetCaption(caption);
  item->OnClick = std::move(onClick);
  parent->Add(item);
  return item;
}

}  // namespace

// Takes the text between the first two colons as the device's kind. In "@device:pnp:x" the colons
// are at 7 and 11, so three characters from 8 on give "pnp", which becomes "PNP" and yields
// purple. Without a second colon the rest of the text is the kind; without a first one the colour
// is black.
TColor FilterColorOfDisplayName(const std::u16string& displayName) {
  const size_t first = displayName.find(u':');
  if (first == std::u16string::npos) return clBlack;
  const size_t second = displayName.find(u':', first + 1);
  std::string kind = kinetra::Utf16ToUtf8(
      displayName.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1));
  // Changes ASCII letters only, so the result does not depend on the locale.
  std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  // The values have blue in the high byte and red in the low one: 0x0000FF is red and 0xFF0000 is
  // blue. They must agree with the legend that BuildInfoSheet shows.
  if (kind == "DMO") return 0x008000;
  if (kind == "KS") return 0x0000FF;
  if (kind == "CM") return 0xFF0000;
  if (kind == "PNP") return 0x800080;
  return clBlack;
}

void TGlyphImage::Paint() {
  if (!picture_.Empty()) DrawTransparent(GetCanvas(), 0, 0, &picture_, kOlive);
}

// An OnPopup handler may call CancelPopup during the base call. The flag is cleared beforehand, so
// that an earlier cancel does not carry over, and read only afterwards.
void TCancelablePopupMenu::Popup(int x, int y) {
  cancelled_ = false;
  TPopupMenu::Popup(x, y);
  if (cancelled_) CloseMenu();
}

// The graph, Filter, the menus and the controls are created with the form as their owner; the
// device enumerator, the pin list and the two pin pictures are held by smart pointers instead.
TFormBaseFilter::TFormBaseFilter(TComponent* owner)
    : TForm(owner),
      SysDevEnum(std::make_unique<TSysDevEnum>()),
      PinList(std::make_unique<TPinList>()),
      InputBitmap(LoadBitmap("INPUT")),
      OutputBitmap(LoadBitmap("OUTPUT")) {
  SetName("FormBaseFilter");
  SetCaption("Base Filter Editor");
  SetBorderStyle(bsSizeToolWin);
  // Centred on the screen.
  SetBounds((GetSystemMetrics(SM_CXSCREEN) - 600) / 2, (GetSystemMetrics(SM_CYSCREEN) - 460) / 2, 600, 460);

  FilterGraph = new TFilterGraph(this);
  FilterGraph->SetName("FilterGraph");
  FilterGraph->AutoCreate = true;
  FilterGraph->SetGraphEdit(false);
  Filter = new TFilter(this);
  Filter->SetName("Filter");
  Filter->SetFilterGraph(FilterGraph);

  // The order matters: BuildControls attaches the menus made here, and BuildInfoSheet fills a
  // sheet that BuildControls creates.
  BuildMenus();
  BuildControls();
  BuildInfoSheet();
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
}

TFormBaseFilter::~TFormBaseFilter() {
  // The nodes go before the data they point to, without running the handlers.
  Filters->OnChange = nullptr;
  Filters->OnCustomDrawItem = nullptr;
  Filters->GetItems()->Clear();
  // FormCloseQuery does the same, but it does not run for a form destroyed without having been
  // closed.
  PinList->Assign(nullptr);
  FInspected = nullptr;
}

// Builds one menu for the filter tree and one shared by both pin lists. Their OnPopup handlers
// decide at each opening what can be used, so the state set here does not matter.
void TFormBaseFilter::BuildMenus() {
  PopupMenu = new TCancelablePopupMenu(this);
  PopupMenu->SetName("PopupMenu");
  PopupMenu->OnPopup = [this](TObject* s) { PopupMenuPopup(s); };
  TMenuItem* root = PopupMenu->GetItems();
  PropertyPage = AddMenuItem(this, root, "PropertyPage", "Property Page", [this](TObject*) { ShowPage(ppDefault); });
  VFWCapture = AddMenuItem(this, root, "VFWCapture", "VFW Capture");
  VFWFormat = AddMenuItem(this, VFWCapture, "VFWFormat", "Format", [this](TObject*) { ShowPage(ppVFWCapFormat); });
  VFWSource = AddMenuItem(this, VFWCapture, "VFWSource", "Source", [this](TObject*) { ShowPage(ppVFWCapSource); });
  VFWDisplay =
      AddMenuItem(this, VFWCapture, "VFWDisplay", "Display", [this](TObject*) { ShowPage(ppVFWCapDisplay); });
  VFWCompress = AddMenuItem(this, root, "VFWCompress", "VFW Compress");
  Config1 = AddMenuItem(this, VFWCompress, "Config1", "Config", [this](TObject*) { ShowPage(ppVFWCompConfig); });
  VFWAbout = AddMenuItem(this, VFWCompress, "VFWAbout", "About", [this](TObject*) { ShowPage(ppVFWCompAbout); });

  PinMenu = new TCancelablePopupMenu(this);
  PinMenu->SetName("PinMenu");
  PinMenu->OnPopup = [this](TObject* s) { PinMenuPopup(s); };
  PinProperty = AddMenuItem(this, PinMenu->GetItems(), "PinProperty", "Property Page",
                            [this](TObject* s) { PinPropertyClick(s); });
}

void TFormBaseFilter::BuildControls() {
  PageControl1 = Place<TPageControl>(this, this, "PageControl1", 4, 4, 584, 384);
  SelectorSheet = new TTabSheet(this);
  SelectorSheet->SetName("SelectorSheet");
  SelectorSheet->SetCaption("Selector");
  SelectorSheet->SetPageControl(PageControl1);
  PinsSheet = new TTabSheet(this);
  PinsSheet->SetName("PinsSheet");
  PinsSheet->SetCaption("Pins Details");
  PinsSheet->SetPageControl(PageControl1);
  // The pin list of this sheet is not kept up to date while hidden; it is copied from the
  // selector's list each time the sheet is shown.
  PinsSheet->OnShow = [this](TObject* s) { PinsSheetShow(s); };
  InfoSheet = new TTabSheet(this);
  InfoSheet->SetName("InfoSheet");
  InfoSheet->SetCaption("Info");
  InfoSheet->SetPageControl(PageControl1);
  // The sheet gets no tab; InfoBtnClick opens it by making it the active page.
  InfoSheet->SetTabVisible(false);

  lbFilters = PlaceLabel(this, SelectorSheet, "lbFilters", "Filters:", 4, 4);
  Filters = Place<TTreeView>(this, SelectorSheet, "Filters", 4, 22, 280, 330);
  Filters->SetReadOnly(true);
  Filters->SetHotTrack(true);
  // Keeps the chosen filter marked while the focus is in another control.
  Filters->SetHideSelection(false);
  Filters->SetPopupMenu(PopupMenu);
  Filters->OnChange = [this](TObject* s, TTreeNode* n) { FiltersChange(s, n); };
  Filters->OnCustomDrawItem = [this](TTreeView* s, TTreeNode* n, TCustomDrawState st, bool& d) {
    FiltersCustomDrawItem(s, n, st, d);
  };
  Filters->OnDblClick = [this](TObject* s) { FiltersDblClick(s); };
  lbInterfaces = PlaceLabel(this, SelectorSheet, "lbInterfaces", "Available Interfaces:", 292, 4, 200);
  Interfaces = Place<TListBox>(this, SelectorSheet, "Interfaces", 292, 22, 284, 150);
  // Sorted, so a row's index says nothing about its place in DSItfs; InterfacesDblClick goes by
  // the row's text for that reason.
  Interfaces->SetSorted(true);
  Interfaces->OnDblClick = [this](TObject* s) { InterfacesDblClick(s); };
  lbPins = PlaceLabel(this, SelectorSheet, "lbPins", "Pins:", 292, 178);
  // Must stay unsorted, because a row's index is used as an index into PinList. The same holds for
  // Pins1.
  Pins = Place<TListBox>(this, SelectorSheet, "Pins", 292, 196, 284, 100);
  MonikerTag = Place<TMemo>(this, SelectorSheet, "MonikerTag", 292, 302, 284, 50);
  MonikerTag->SetReadOnly(true);
  MonikerTag->SetHint("Filter Moniker.");
  MonikerTag->SetShowHint(true);

  lbPins1 = PlaceLabel(this, PinsSheet, "lbPins1", "Pins:", 4, 4);
  Pins1 = Place<TListBox>(this, PinsSheet, "Pins1", 4, 22, 180, 330);
  Pins1->OnClick = [this](TObject* s) { Pins1Click(s); };
  lbPinInterfaces = PlaceLabel(this, PinsSheet, "lbPinInterfaces", "Interfaces:", 192, 4);
  PinInterfaces = Place<TListBox>(this, PinsSheet, "PinInterfaces", 192, 22, 384, 150);
  PinInterfaces->OnDblClick = [this](TObject* s) { PinInterfacesDblClick(s); };
  lbMediaTypes = PlaceLabel(this, PinsSheet, "lbMediaTypes", "MediaTypes:", 192, 178);
  MediaTypes = Place<TListBox>(this, PinsSheet, "MediaTypes", 192, 196, 384, 156);

  for (TListBox* list : {Pins, Pins1}) {
    // Rows are drawn by the form, since each shows the direction picture stored as its item's
    // object.
    list->SetStyle(lbOwnerDrawVariable);
    list->SetItemHeight(18);
    list->SetPopupMenu(PinMenu);
    list->OnDrawItem = [this](TWinControl* c, int i, RECT r, TOwnerDrawState st) { PinsDrawItem(c, i, r, st); };
    list->OnMeasureItem = [this](TWinControl* c, int i, int& h) { PinsMeasureItem(c, i, h); };
  }

  InfoBtn = Place<TSpeedButton>(this, this, "InfoBtn", 8, 396, 24, 24);
  InfoBtn->SetFlat(true);
  InfoBtn->SetHint("Show Base Filter Editor info");
  InfoBtn->SetShowHint(true);
  InfoBtn->GetGlyph()->LoadFromResourceName(PluginModule(), "INFO");
  // Gives the glyph's transparent pixels the button's own colour. ColorToRGB is needed because
  // clBtnFace names a system colour, while pixels take a real one.
  ReplaceColor(InfoBtn->GetGlyph(), kOlive, static_cast<TColor>(ColorToRGB(clBtnFace)));
  InfoBtn->OnClick = [this](TObject* s) { InfoBtnClick(s); };
  btOK = Place<TButton>(this, this, "btOK", 432, 396, 75, 25);
  btOK->SetCaption("&OK");
  btOK->SetModalResult(mrOk);
  btCancel = Place<TButton>(this, this, "btCancel", 513, 396, 75, 25);
  btCancel->SetCaption("&Cancel");
  btCancel->SetModalResult(mrCancel);
}

void TFormBaseFilter::BuildInfoSheet() {
  PlaceLabel(this, InfoSheet, "lbBanner", "Base Filter Editor", 16, 12, 300);
  PlaceLabel(this, InfoSheet, "lbVersion", "Version 1.2", 16, 30, 300);
  PlaceLabel(this, InfoSheet, "lbFilterColors", "Filter Colors:", 16, 64, 200);
  struct Legend {
    const char* mark;
    const char* text;
  };
  static constexpr Legend kColors[] = {
      {"GREEN_MARK", "DirectX Media Object (DMO)"},     {"RED_MARK", "Users Kernel Streaming (KSProxy)"},
      {"BLUE_MARK", "Uses Compression Manager (ACM/ICM)"}, {"PURPLE_MARK", "Plug and Play (PNP) device filter"},
      {"BLACK_MARK", "Default filter Color"},
  };
  static constexpr Legend kPictures[] = {{"INPUT", "Indicate a input pin."}, {"OUTPUT", "Indicate a output pin."}};
  int top = 84;
  int index = 0;
  // Adds one row of picture and text and moves top down by 22. The five colour rows stand at 84 to
  // 172 and leave top at 194. index runs on through both loops, which keeps the component names
  // unique.
  auto add = [&](const Legend& l, int size) {
    const std::string n = std::to_string(index++);
    auto* mark = Place<TGlyphImage>(this, InfoSheet, ("imLegend" + n).c_str(), 24, top, size, size);
    mark->GetPicture()->LoadFromResourceName(PluginModule(), l.mark);
    PlaceLabel(this, InfoSheet, ("lbLegend" + n).c_str(), l.text, 48, top, 300);
    top += 22;
  };
  for (const Legend& l : kColors) add(l, 12);
  // Moves the heading to 206, so the two pin pictures follow at 226 and 248.
  top += 12;
  PlaceLabel(this, InfoSheet, "lbPinPictures", "Pin Pictures:", 16, top, 200);
  top += 20;
  for (const Legend& l : kPictures) add(l, 16);
}

// FormShow is called directly, before the modal loop starts, so the tree and the stored choice are
// in place when the dialog appears.
TModalResult TFormBaseFilter::ShowModal() {
  FormShow(this);
  return TForm::ShowModal();
}

// Prepares one showing: starts the graph, rebuilds the tree and selects the device whose moniker
// Filter already holds, provided it is still listed.
void TFormBaseFilter::FormShow(TObject*) {
  PageControl1->SetActivePage(SelectorSheet);
  // Filter joins the graph when a filter is chosen: activated with it, the graph would make
  // a filter from the stored moniker before the dialog knows whether the edited component
  // holds that device already.
  Filter->SetFilterGraph(nullptr);
  try {
    FilterGraph->SetActive(true);
  } catch (const EDirectShowException&) {
    // Without a graph nothing can be inspected: the lists stay empty.
  }
  // Has to come before the search below, which goes through the entries it creates.
  RefreshTree();
  const ComPtr<IMoniker> stored = Filter->GetBaseFilter()->GetMoniker();
  if (!stored) return;
  VARIANT clsidText = Filter->GetBaseFilter()->PropertyBag(u"CLSID");
  const GUID clsid = clsidText.vt == VT_BSTR && clsidText.bstrVal
                         ? ClassOfText(std::u16string(clsidText.bstrVal, SysStringLen(clsidText.bstrVal)))
                         : GUID_NULL;
  // Frees the variant's string; clsid has been read from it by now.
  VariantClear(&clsidText);
  // Categories have no moniker and are passed over. Comparing the classes first spares most
  // IsEqual calls. A device without a readable class has GUID_NULL on both sides and is still told
  // apart by its moniker.
  const auto found = std::find_if(FNodeItems.begin(), FNodeItems.end(), [&](const std::unique_ptr<TNodeItem>& item) {
    return item->Moniker && item->CLSID == clsid && item->Moniker->IsEqual(stored.Get()) == S_OK;
  });
  Filters->SetFocus();
  if (found == FNodeItems.end()) return;
  TTreeNodes* nodes = Filters->GetItems();
  // The node is found by its data pointer, because sorting has given the tree another order than
  // FNodeItems.
  for (int i = 0; i < nodes->GetCount(); ++i)
    if (TTreeNode* node = nodes->GetItem(i); node->GetData() == found->get()) {
      // The parent is there: only device nodes carry a moniker, and they are added beneath a
      // category.
      node->GetParent()->Expand(false);
      Filters->SetSelected(node);  // runs FiltersChange
      return;
    }
}

// Leaves the flag untouched, so it does not stand in the way of closing. The moniker that Inspect
// stored in Filter is not reset here.
void TFormBaseFilter::FormCloseQuery(TObject*, bool&) {
  PinList->Assign(nullptr);
  FInspected = nullptr;
  FilterGraph->ClearGraph();
  FilterGraph->SetActive(false);
}

// Builds a tree of two levels, categories at 0 and devices at 1. Other handlers tell the two apart
// by that level.
void TFormBaseFilter::RefreshTree() {
  TTreeNodes* nodes = Filters->GetItems();
  nodes->BeginUpdate();
  nodes->Clear();
  FNodeItems.clear();
  ComPtr<ICreateDevEnum> devices;
  // Without the enumerator the categories are still listed, just with no devices beneath them.
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_PPV_ARGS(&devices))))
    devices = nullptr;
  // The entries are held through unique_ptr, so the address returned here stays valid when the
  // vector grows. Nodes keep it as their data.
  auto itemOf = [this](int index, TColor color, ComPtr<IMoniker> moniker, REFGUID clsid) {
    FNodeItems.push_back(std::make_unique<TNodeItem>(TNodeItem{index, color, std::move(moniker), clsid}));
    return FNodeItems.back().get();
  };
  for (int c = 0; c < SysDevEnum->GetCountCategories(); ++c) {
    const TDeviceEntry category = SysDevEnum->GetCategory(c);
    TTreeNode* parent = nodes->AddChildObject(nullptr, category.FriendlyName, itemOf(c, clBlack, nullptr, category.CLSID));
    // One enumeration of the category; each node keeps its moniker.
    ComPtr<IEnumMoniker> monikers;
    // For an empty category CreateClassEnumerator returns S_FALSE and no enumerator, which counts
    // as success; hence the comparison with S_OK.
    if (!devices || devices->CreateClassEnumerator(category.CLSID, &monikers, 0) != S_OK || !monikers) continue;
    for (int f = 0;; ++f) {
      ComPtr<IMoniker> moniker;
      if (monikers->Next(1, &moniker, nullptr) != S_OK || !moniker) break;
      std::string name;
      GUID clsid = GUID_NULL;
      ReadDevice(moniker.Get(), &name, &clsid);
      // The display name has to be read here, since the next statement moves the moniker into the
      // node's entry.
      const TColor color = FilterColorOfDisplayName(DisplayNameOf(moniker.Get()));
      nodes->AddChildObject(parent, name, itemOf(f, color, std::move(moniker), clsid));
    }
  }
  nodes->AlphaSort(true);
  nodes->EndUpdate();
}

// Returns the edited component's own filter if it was made from an equal moniker, otherwise null.
// When the edited component is missing or is the dialog's Filter itself, there is no separate
// filter to reuse.
ComPtr<IBaseFilter> TFormBaseFilter::EditedFilterOf(IMoniker* moniker) const {
  if (!FEditedFilter || FEditedFilter == Filter) return nullptr;
  ComPtr<IBaseFilter> own = FEditedFilter->GetFilter();
  if (!own) return nullptr;
  const ComPtr<IMoniker> made = FEditedFilter->GetBaseFilter()->GetMoniker();
  return made && moniker->IsEqual(made.Get()) == S_OK ? own : nullptr;
}

void TFormBaseFilter::Inspect(IMoniker* moniker) {
  // Stored before anything else, because the filter is made from it, and stored even when the
  // edited component's filter is reused, so the choice is recorded either way.
  Filter->GetBaseFilter()->SetMoniker(moniker);
  FInspected = EditedFilterOf(moniker);
  if (FInspected) {
    // The device is open in the edited component's graph: show that filter, make none.
    Filter->SetFilterGraph(nullptr);
    return;
  }
  // If Filter is already in the graph, it is told to refresh, as its moniker has just changed. If
  // FormShow or the branch above took it out, joining the graph makes the filter.
  if (Filter->GetFilterGraph() == FilterGraph)
    Filter->NotifyFilter(foRefresh, 0);
  else
    Filter->SetFilterGraph(FilterGraph);
  FInspected = Filter->GetFilter();
}

void TFormBaseFilter::FiltersChange(TObject*, TTreeNode* node) {
  if (!node) return;
  TItemsUpdate interfaces(Interfaces->GetItems());
  TItemsUpdate pins(Pins->GetItems());
  Interfaces->GetItems()->Clear();
  Pins->GetItems()->Clear();
  MonikerTag->GetLines()->Clear();
  PinList->Assign(nullptr);
  auto* item = static_cast<TNodeItem*>(node->GetData());
  // The old results are gone by this point, so choosing a category leaves the lists empty.
  // FInspected keeps its former value then, but PopupMenuPopup cancels the menu for a category.
  if (node->GetLevel() != 1 || !item || !item->Moniker) return;
  MonikerTag->GetLines()->Add(kinetra::Utf16ToUtf8(DisplayNameOf(item->Moniker.Get())));
  Inspect(item->Moniker.Get());
  GetFilterInfo();
}

// Asks the Filter component first and then the inspected filter itself. The second question is
// needed for a filter borrowed from the edited component, since Inspect makes none for Filter in
// that case.
bool TFormBaseFilter::FilterAnswers(REFIID iid) const {
  ComPtr<IUnknown> answer;
  if (SUCCEEDED(Filter->QueryInterface(iid, answer.AsOut())) && answer) return true;
  return FInspected && SUCCEEDED(FInspected->QueryInterface(iid, answer.AsOut())) && answer;
}

void TFormBaseFilter::GetFilterInfo() {
  if (!FInspected) return;
  for (const TDSitf& entry : DSItfs)
    if (FilterAnswers(entry.IID)) Interfaces->GetItems()->Add(entry.Name);
  PinList->Assign(FInspected.Get());
  for (int i = 0; i < PinList->GetCount(); ++i) {
    PIN_INFO info = PinList->GetPinInfo(i);
    // The pin information carries a counted reference to the owning filter, which the receiver
    // must release; otherwise the filter would outlive the dialog's use of it.
    if (info.pFilter) info.pFilter->Release();
    TBitmap* picture = info.dir == PINDIR_INPUT ? InputBitmap.get() : OutputBitmap.get();
    // Rows are added in PinList's order, which keeps the indexes equal. The picture remains the
    // form's property; the row only points to it.
    Pins->GetItems()->AddObject(kinetra::Utf16ToUtf8(info.achName), picture);
  }
}

void TFormBaseFilter::PinsSheetShow(TObject*) {
  TItemsUpdate update(Pins1->GetItems());
  // The row objects come along with the texts, so PinsDrawItem finds the pictures in this list
  // too.
  Pins1->GetItems()->Assign(Pins->GetItems());
}

void TFormBaseFilter::Pins1Click(TObject*) {
  PinInterfaces->GetItems()->Clear();
  const int index = Pins1->GetItemIndex();
  // With no row selected the index is -1 and there is no pin; both lists below are still cleared.
  const ComPtr<IPin> pin = index >= 0 && index < PinList->GetCount() ? PinList->GetPin(index) : nullptr;
  if (pin)
    for (const TDSitf& entry : DSItfs) {
      ComPtr<IUnknown> answer;
      // Only the answer matters here; the reference is dropped at the end of each turn.
      if (SUCCEEDED(pin->QueryInterface(entry.IID, answer.AsOut())) && answer)
        PinInterfaces->GetItems()->Add(entry.Name);
    }
  MediaTypes->GetItems()->Clear();
  if (!pin) return;
  const TEnumMediaType types(pin.Get());
  TItemsUpdate update(MediaTypes->GetItems());
  for (int i = 0; i < types.GetCount(); ++i) MediaTypes->GetItems()->Add(types.GetMediaDescription(i));
}

void TFormBaseFilter::FiltersCustomDrawItem(TTreeView* sender, TTreeNode* node, TCustomDrawState, bool&) {
  // Set anew for each node, or a category would be drawn in the colour of the device painted
  // before it.
  sender->GetCanvas()->FontColor = clBlack;
  if (auto* item = static_cast<TNodeItem*>(node->GetData()); item && node->GetLevel() == 1)
    sender->GetCanvas()->FontColor = item->Color;
}

// A double click on a device counts as pressing OK; on a category it accepts nothing.
void TFormBaseFilter::FiltersDblClick(TObject*) {
  if (TTreeNode* node = Filters->GetSelected(); node && node->GetLevel() == 1) btOK->Click();
}

void TFormBaseFilter::InterfacesDblClick(TObject*) {
  const int index = Interfaces->GetItemIndex();
  if (index >= 0 && Interfaces->GetItems()->Get(index) == "ISpecifyPropertyPages") ShowPage(ppDefault);
}

// The interfaces on show belong to the pin selected in Pins1, so the page is opened for that pin.
void TFormBaseFilter::PinInterfacesDblClick(TObject*) {
  const int index = PinInterfaces->GetItemIndex();
  if (index < 0 || PinInterfaces->GetItems()->Get(index) != "ISpecifyPropertyPages") return;
  const int pin = Pins1->GetItemIndex();
  if (pin >= 0 && pin < PinList->GetCount()) ShowPinPropertyPage(GetHandle(), PinList->GetPin(pin).Get());
}

void TFormBaseFilter::PinsDrawItem(TWinControl* control, int index, RECT rect, TOwnerDrawState state) {
  auto* list = static_cast<TListBox*>(control);
  TCanvas* canvas = list->GetCanvas();
  canvas->BrushColor = list->GetColor();
  canvas->FillRect(rect);
  int textLeft = rect.left + 2;
  if (auto* picture = dynamic_cast<TBitmap*>(list->GetItems()->GetObject(index)); picture && !picture->Empty()) {
    // Centred in the row's height: a picture 16 high in a row of 18 starts one pixel from the top.
    DrawTransparent(canvas, rect.left + 2, rect.top + (rect.bottom - rect.top - picture->GetHeight()) / 2, picture,
                    kOlive);
    // With a picture 16 wide the text starts 22 pixels from the row's left edge, against 2 without
    // one.
    textLeft = rect.left + picture->GetWidth() + 6;
  }
  const std::string& text = list->GetItems()->Get(index);
  // An estimate from a fixed character width: "Output" gives 6 * 7 = 42 pixels. Counting UTF-16
  // units instead of UTF-8 bytes keeps an accented letter from counting twice.
  const int textWidth = static_cast<int>(kinetra::Utf8ToUtf16(text).size()) * kCharWidth;
  const RECT textRect{textLeft, rect.top, textLeft + textWidth + 1, rect.bottom};
  canvas->FontColor = clWindowText;
  // The highlight covers the text alone, so the picture keeps the list's background.
  if (state.Contains(odSelected)) {
    canvas->BrushColor = clHighlight;
    canvas->FillRect(textRect);
    canvas->FontColor = clWhite;
  }
  canvas->TextOut(textLeft, rect.top + (rect.bottom - rect.top - kTextHeight) / 2, text);
  if (state.Contains(odFocused)) {
    canvas->BrushColor = clBlack;
    canvas->FrameRect(rect);
    canvas->FrameRect(textRect);
  }
}

// Raises a row to at least one line of text; a greater height, such as the 18 set in
// BuildControls, is kept.
void TFormBaseFilter::PinsMeasureItem(TWinControl*, int, int& height) { height = std::max(height, kTextHeight); }

// Both pin lists share PinMenu, so the active page decides whose selection counts. The result is
// null when no row is selected.
ComPtr<IPin> TFormBaseFilter::SelectedPin() const {
  const TListBox* list = PageControl1->GetActivePage() == PinsSheet ? Pins1 : Pins;
  const int index = list->GetItemIndex();
  return index >= 0 && index < PinList->GetCount() ? PinList->GetPin(index) : nullptr;
}

void TFormBaseFilter::PopupMenuPopup(TObject*) {
  // Disabled first, so no item keeps the state of a previously inspected filter when the handler
  // returns early.
  for (TMenuItem* item : {PropertyPage, VFWFormat, VFWSource, VFWDisplay, Config1, VFWAbout}) item->SetEnabled(false);
  TTreeNode* node = Filters->GetSelected();
  if (!node || node->GetLevel() == 0) {
    // Only sets the cancellation; TCancelablePopupMenu::Popup closes the menu once this handler
    // has returned.
    PopupMenu->CancelPopup();
    return;
  }
  IBaseFilter* filter = FInspected.Get();
  PropertyPage->SetEnabled(HaveFilterPropertyPage(filter, ppDefault));
  VFWFormat->SetEnabled(HaveFilterPropertyPage(filter, ppVFWCapFormat));
  VFWSource->SetEnabled(HaveFilterPropertyPage(filter, ppVFWCapSource));
  VFWDisplay->SetEnabled(HaveFilterPropertyPage(filter, ppVFWCapDisplay));
  Config1->SetEnabled(HaveFilterPropertyPage(filter, ppVFWCompConfig));
  VFWAbout->SetEnabled(HaveFilterPropertyPage(filter, ppVFWCompAbout));
}

void TFormBaseFilter::PinMenuPopup(TObject*) {
  if (!SelectedPin()) PinMenu->CancelPopup();
}

void TFormBaseFilter::ShowPage(TPropertyPage kind) { ShowFilterPropertyPage(GetHandle(), FInspected.Get(), kind); }

void TFormBaseFilter::PinPropertyClick(TObject*) {
  if (const ComPtr<IPin> pin = SelectedPin()) ShowPinPropertyPage(GetHandle(), pin.Get());
}

void TFormBaseFilter::InfoBtnClick(TObject*) { PageControl1->SetActivePage(InfoSheet); }
