// The filter selection dialog, opened through the filter property editor on a TFilter and
// driven by synthesised clicks and keys: the sorted tree of categories and filters, the
// test camera's interfaces, pin and media types, its property frame, what reaches the
// component after OK or Cancel, and the component's own live filter shown in place of a
// second instance.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DesignHost.h"
#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "Kinetra/Kinetra/Filter.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "com/Com.h"
#include "design/BaseFilterEditor.h"
#include "design/DSEditors.h"
#include "dshow/Uuids.h"
#include "vcl/FormStreaming.h"
#include "vcl/Streams.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace {

using namespace design_test;

// Runs the modal filter dialog as a user would. Edit creates the property editor for a component
// together with a TInputScript, whose steps fire from the event loop while editor.Edit() is still
// waiting for the dialog to close. Steps made with Do wait until the dialog is visible and no
// property frame is open. Afterwards the tests compare the component's stored moniker, the
// designer's count of modifications and the live filter. The free helpers find and click tree
// nodes, read lists and write test devices to the registry.
const char* const kCamera = "Kinetra Test Pattern Camera";

// Returns a copy, so bytes taken before an edit stay as they were when the component changes. A
// null buffer gives an empty vector.
std::vector<uint8_t> Bytes(const TPersistentMemory* m) {
  return m->Buffer() ? std::vector<uint8_t>(m->Buffer(), m->Buffer() + m->BufferSize()) : std::vector<uint8_t>();
}

// A null moniker or a failed call gives an empty string. The name comes from the COM task
// allocator and belongs to the caller, so it is copied into text before it is freed; freeing a
// null pointer does nothing.
std::u16string DisplayName(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  std::u16string text;
  if (moniker && SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) text = name;
  CoTaskMemFree(name);
  return text;
}

// The test camera's moniker, found by its class among the video input devices.
ComPtr<IMoniker> CameraMoniker() {
  TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
  for (int i = 0; i < devices.GetCountFilters(); ++i)
    if (devices.GetFilter(i).CLSID == CLSID_KinetraTestCamera) return devices.GetMoniker(i);
  // Null means that the camera is not registered; SetUp turns that into a failure.
  return nullptr;
}

// Looks at direct children only and compares the text exactly. A null parent gives null, so
// Child(Root(...), ...) also works out to null when the category itself is missing.
TTreeNode* Child(TTreeNode* parent, const std::string& text) {
  for (TTreeNode* n = parent ? parent->GetFirstChild() : nullptr; n; n = n->GetNextSibling())
    if (n->GetText() == text) return n;
  return nullptr;
}

// Follows the siblings of the first node, so only top-level nodes, the categories, can match.
TTreeNode* Root(TTreeView* tree, const std::string& text) {
  for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n; n = n->GetNextSibling())
    if (n->GetText() == text) return n;
  return nullptr;
}

// Scrolls the node's parent to the top, expands it and clicks the node's row.
void ClickNode(TTreeView* tree, TTreeNode* node) {
  if (TTreeNode* parent = node->GetParent()) {
    parent->Expand(false);
    // The parent's offset within the view, divided by the row height, is the number of rows to
    // scroll. With top row 2 and the parent drawn five rows further down, the new top row is 7,
    // and the first children come into view below it.
    tree->SetTopRow(tree->GetTopRow() + tree->NodeRect(parent).top / TTreeView::RowHeight);
  } else {
    tree->SetTopRow(tree->GetTopRow() + tree->NodeRect(node).top / TTreeView::RowHeight);
  }
  // The rectangle is read only now, because expanding and scrolling have moved the row. The click
  // lands 4 pixels inside the right edge, halfway down the row.
  const RECT r = tree->NodeRect(node);
  ClickAt(tree->GetHandle(), r.right - 4, (r.top + r.bottom) / 2);
}

std::vector<std::string> Lines(TStrings* items) {
  std::vector<std::string> lines;
  for (int i = 0; i < items->GetCount(); ++i) lines.push_back(items->Get(i));
  return lines;
}

bool Has(TStrings* items, const std::string& line) { return items->IndexOf(line) >= 0; }

// Texts are compared in upper case, so the order ignores case. A null first node gives an empty
// list, which counts as sorted; a category without filters therefore passes.
bool SortedByText(TTreeNode* first) {
  std::vector<std::string> texts;
  for (TTreeNode* n = first; n; n = n->GetNextSibling()) texts.push_back(UpperCase(n->GetText()));
  return std::is_sorted(texts.begin(), texts.end());
}

// Looks for the window by its class alone, with any title. The result is null while no frame is
// open, which the script steps use as a condition in both directions.
HWND PropertyFrame() { return FindWindow(u"KinetraPropertyFrame", nullptr); }

// Writes a category under the categories' key, or an entry of a category.
void WriteInstance(REFGUID key, const std::u16string& instance, const std::u16string& name, REFGUID clsid) {
  // For the category kCategory and the instance "alpha" this gives
  // CLSID\{kCategory}\Instance\alpha, with the GUID written out in braces.
  const std::u16string path = u"CLSID\\" + kinetra::GuidToWString(key) + u"\\Instance\\" + instance;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::pair<const char16_t*, std::u16string> values[] = {{u"FriendlyName", name},
                                                               {u"CLSID", kinetra::GuidToWString(clsid)}};
  // The size of a REG_SZ value is given in bytes and includes the terminating zero: "Alpha Device"
  // has 12 characters, so 13 * 2 = 26 bytes are written.
  for (const auto& [value, text] : values)
    ASSERT_EQ(RegSetValueEx(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            DWORD((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  RegCloseKey(k);
}

class FilterDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first graph registers the system filters, the test camera among them.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
    camera = CameraMoniker();
    ASSERT_TRUE(camera);
    filter.SetName("Filter1");
  }

  // Runs the property editor's Edit on the component while the script drives the dialog.
  void Edit(TComponent* component, std::vector<TInputScript::Step> steps) {
    TBaseFilterPropertyClass editor(&designer, {component}, component->ClassType()->FindProperty("BaseFilter"));
    // The script must exist before Edit is called, since Edit does not return until the dialog is
    // closed. On a time-out the property frame is cancelled first, because it was opened from the
    // dialog and lies on top of it; then the dialog itself is cancelled.
    TInputScript script(std::move(steps), [] {
      if (HWND frame = PropertyFrame()) SendMessage(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      if (TFormBaseFilter* d = Dialog()) d->SetModalResult(mrCancel);
    });
    editor.Edit();
    // Also fails when the dialog closed early or the time-out closed it, since steps are then left
    // over.
    EXPECT_TRUE(script.Done());
  }

  // Finds the form by its component name under Application. A form that exists but is not visible
  // counts as absent, so no step touches the dialog before it is shown.
  static TFormBaseFilter* Dialog() {
    auto* form = dynamic_cast<TFormBaseFilter*>(Application->FindComponent("FormBaseFilter"));
    return form && form->GetVisible() ? form : nullptr;
  }
  // An open property frame holds back the steps made with Do, so that a click on OK cannot reach
  // the dialog beneath the frame.
  static bool Open() { return Dialog() != nullptr && PropertyFrame() == nullptr; }
  static TInputScript::Step Do(std::function<void(TFormBaseFilter*)> action) {
    // The dialog is looked up when the step runs, as it does not exist yet when the list of steps
    // is built. A failed ASSERT inside an action leaves only that action, so the later steps still
    // run and can close the dialog.
    return {Open, [action] { action(Dialog()); }};
  }
  // A category "Dialog Test Devices" with two devices of one class, "Alpha Device" and
  // "Beta Device"; removed when the test ends.
  void AddTestCategory() {
    // The first call lists the category itself, as an instance named by its own GUID under the key
    // of all categories. The other two put the devices into it.
    WriteInstance(CLSID_ActiveMovieCategories, kinetra::GuidToWString(kCategory), u"Dialog Test Devices", kCategory);
    WriteInstance(kCategory, u"alpha", u"Alpha Device", kDevice);
    WriteInstance(kCategory, u"beta", u"Beta Device", kDevice);
    // A failed ASSERT in WriteInstance returns only from WriteInstance, so this line is still
    // reached and TearDown removes whatever was written.
    addedCategory = true;
  }
  static std::u16string CategoryKey() { return u"CLSID\\" + kinetra::GuidToWString(kCategory); }
  void TearDown() override {
    if (!addedCategory) return;
    // Two places have to be cleared: the category's own key, which holds the devices, and its
    // entry in the list of categories.
    RegDeleteTree(HKEY_CLASSES_ROOT, CategoryKey().c_str());
    RegDeleteTree(HKEY_CLASSES_ROOT, (u"CLSID\\" + kinetra::GuidToWString(CLSID_ActiveMovieCategories) +
                                      u"\\Instance\\" + kinetra::GuidToWString(kCategory))
                                         .c_str());
  }

  static TTreeNode* CameraNode(TFormBaseFilter* d) {
    return Child(Root(d->Filters, "Video Capture Sources"), kCamera);
  }

  static constexpr GUID kCategory = MakeGuid("{5D3E1B27-8C4A-4F60-9E2D-7A1B3C5D6E70}");
  // Both test devices carry this class, so comparing classes cannot tell them apart and the
  // moniker has to.
  static constexpr GUID kDevice = MakeGuid("{5D3E1B28-8C4A-4F60-9E2D-7A1B3C5D6E70}");

  TCountingDesigner designer;
  TFilter filter{nullptr};
  ComPtr<IMoniker> camera;
  bool addedCategory = false;
};

TEST_F(FilterDialog, ListsSortedCategoriesAndShowsTheCamerasInterfacesPinAndMediaTypes) {
  std::u16string frameTitle;
  Edit(&filter,
       {Do([](TFormBaseFilter* d) {
          // Opened on an empty value: the sorted tree, nothing selected, empty lists.
          TSysDevEnum devices;
          TTreeNodes* nodes = d->Filters->GetItems();
          EXPECT_EQ(nodes->GetRootCount(), devices.GetCountCategories());
          EXPECT_TRUE(SortedByText(nodes->GetFirstNode()));
          for (TTreeNode* n = nodes->GetFirstNode(); n; n = n->GetNextSibling())
            EXPECT_TRUE(SortedByText(n->GetFirstChild())) << n->GetText();
          TTreeNode* video = Root(d->Filters, "Video Capture Sources");
          ASSERT_NE(video, nullptr);
          EXPECT_EQ(video->GetCount(), TSysDevEnum(CLSID_VideoInputDeviceCategory).GetCountFilters());
          EXPECT_EQ(d->Filters->GetSelected(), nullptr);
          EXPECT_EQ(d->Interfaces->GetCount(), 0);
          EXPECT_EQ(d->Pins->GetCount(), 0);
          EXPECT_EQ(d->GetCaption(), "Base Filter Editor");
          EXPECT_EQ(d->PageControl1->GetActivePage(), d->SelectorSheet);

          // A category node offers no menu.
          ClickNode(d->Filters, video);
          EXPECT_EQ(d->Filters->GetSelected(), video);
          // The position (-1, -1) is the Win32 convention for a menu asked for by keyboard, so the
          // request concerns the selected node and not a point under the mouse.
          SendMessage(d->Filters->GetHandle(), WM_CONTEXTMENU, 0, MAKELPARAM(-1, -1));
          EXPECT_FALSE(d->PopupMenu->IsOpen());

          TTreeNode* camera = CameraNode(d);
          ASSERT_NE(camera, nullptr);
          ClickNode(d->Filters, camera);
          ASSERT_EQ(d->Filters->GetSelected(), camera);
        }),
        Do([](TFormBaseFilter* d) {
          // The filter's interfaces, sorted, as the filter itself answers them.
          const std::vector<std::string> interfaces = Lines(d->Interfaces->GetItems());
          EXPECT_TRUE(std::is_sorted(interfaces.begin(), interfaces.end(),
                                     [](const std::string& a, const std::string& b) { return UpperCase(a) < UpperCase(b); }));
          for (const char* name : {"IBaseFilter", "IMediaFilter", "IPersist", "ISpecifyPropertyPages", "IAMVfwCaptureDialogs"})
            EXPECT_TRUE(Has(d->Interfaces->GetItems(), name)) << name;
          EXPECT_FALSE(Has(d->Interfaces->GetItems(), "IPin"));
          ComPtr<IBaseFilter> inspected = d->InspectedFilter();
          ASSERT_TRUE(inspected);
          // Checks the whole table in both directions: an interface must be listed exactly when
          // the filter answers a query for it. The ComPtr releases each answer before the next
          // query.
          for (const TDSitf& e : DSItfs) {
            ComPtr<IUnknown> u;
            EXPECT_EQ(SUCCEEDED(inspected->QueryInterface(e.IID, u.AsOut())), Has(d->Interfaces->GetItems(), e.Name))
                << e.Name;
          }
          // Its one pin, an output pin with the output picture.
          ASSERT_EQ(Lines(d->Pins->GetItems()), std::vector<std::string>{"Capture"});
          EXPECT_EQ(d->Pins->GetItems()->GetObject(0), d->OutputBitmap.get());
          // The prefix has 11 characters, 8 for "@device:" and 3 for "sw:".
          EXPECT_EQ(kinetra::Utf8ToUtf16(d->MonikerTag->GetLines()->Get(0)).substr(0, 11), u"@device:sw:");
          // The dialog's TFilter holds the chosen moniker and contributes the filter to its graph.
          EXPECT_EQ(d->Filter->GetFilter(), inspected);
          EXPECT_EQ(d->Filter->GetBaseFilter()->GetMoniker()->IsEqual(CameraMoniker().Get()), S_OK);

          // The pin's details on the second sheet.
          const RECT tab = d->PageControl1->TabRect(1);
          ClickAt(d->PageControl1->GetHandle(), (tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
          ASSERT_EQ(d->PageControl1->GetActivePage(), d->PinsSheet);
          ASSERT_EQ(Lines(d->Pins1->GetItems()), std::vector<std::string>{"Capture"});
          const RECT item = d->Pins1->ItemRect(0);
          ClickAt(d->Pins1->GetHandle(), item.left + 30, (item.top + item.bottom) / 2);
          for (const char* name : {"IPin", "IAMStreamConfig", "IQualityControl"})
            EXPECT_TRUE(Has(d->PinInterfaces->GetItems(), name)) << name;
          EXPECT_FALSE(Has(d->PinInterfaces->GetItems(), "IBaseFilter"));
          // The media types, each described as the pin's own enumerator gives them.
          ComPtr<IPin> pin = d->PinList->GetPin(0);
          ComPtr<IEnumMediaTypes> types;
          ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
          std::vector<std::string> expected;
          AM_MEDIA_TYPE* mt = nullptr;
          // Each call hands over one media type that the caller must delete, so the description is
          // taken first. Any result other than S_OK ends the loop.
          while (types->Next(1, &mt, nullptr) == S_OK) {
            expected.push_back(GetMediaTypeDescription(mt));
            DeleteMediaType(mt);
          }
          EXPECT_GT(expected.size(), 1u);
          EXPECT_EQ(Lines(d->MediaTypes->GetItems()), expected);
          EXPECT_NE(expected[0].find("Video"), std::string::npos) << expected[0];

          // Back to the tree: its menu opens the filter's property frame.
          const RECT first = d->PageControl1->TabRect(0);
          ClickAt(d->PageControl1->GetHandle(), (first.left + first.right) / 2, (first.top + first.bottom) / 2);
          SendMessage(d->Filters->GetHandle(), WM_CONTEXTMENU, 0, MAKELPARAM(-1, -1));
          ASSERT_TRUE(d->PopupMenu->IsOpen());
          EXPECT_TRUE(d->PropertyPage->GetEnabled());
          EXPECT_TRUE(d->VFWFormat->GetEnabled());
          EXPECT_FALSE(d->Config1->GetEnabled());
          // The menu is a Qt popup, so its item is found by text among the actions of the active
          // popup and triggered directly instead of being clicked.
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          ASSERT_NE(menu, nullptr);
          const QList<QAction*> actions = menu->actions();
          const auto action = std::find_if(actions.begin(), actions.end(),
                                         [](QAction* a) { return a->text() == "Property Page"; });
          ASSERT_NE(action, actions.end());
          (*action)->trigger();
        }),
        {[] { return PropertyFrame() != nullptr; },
         [&] {
           // This step has a condition of its own, because one made with Do would wait for the
           // frame to go away. The title is copied out to be checked after the dialog has closed,
           // and cancelling the frame lets the OK step run.
           char16_t title[128] = {};
           GetWindowText(PropertyFrame(), title, 128);
           frameTitle = title;
           SendMessage(PropertyFrame(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
         }},
        Do([](TFormBaseFilter* d) { ClickAt(d->btOK->GetHandle()); })});
  EXPECT_NE(frameTitle.find(u"Properties"), std::u16string::npos) << kinetra::Utf16ToUtf8(frameTitle);

  // OK stored the camera's moniker bytes and marked the form modified.
  ASSERT_TRUE(filter.GetBaseFilter()->GetMoniker());
  EXPECT_EQ(filter.GetBaseFilter()->GetMoniker()->IsEqual(camera.Get()), S_OK);
  // A second TBaseFilter given the same moniker supplies the expected bytes, so the test does not
  // depend on their layout.
  TBaseFilter expected;
  ASSERT_TRUE(expected.SetMoniker(camera.Get()));
  EXPECT_EQ(Bytes(filter.GetBaseFilter()), Bytes(&expected));
  EXPECT_EQ(designer.modified, 1);
  EXPECT_EQ(Application->FindComponent("FormBaseFilter"), nullptr);

  // The saved form holds them: read back, they make the camera again.
  TMemoryStream form;
  WriteComponent(form, &filter, sofText);
  const std::string text(form.Bytes().begin(), form.Bytes().end());
  EXPECT_NE(text.find("BaseFilter.data"), std::string::npos) << text;
  // Writing left the position at the end of the stream, so it is moved back before reading.
  form.Seek(0, soBeginning);
  TFilter reread(nullptr);
  ReadComponent(form, &reread);
  EXPECT_EQ(Bytes(reread.GetBaseFilter()), Bytes(filter.GetBaseFilter()));
  ComPtr<IBaseFilter> made = reread.GetBaseFilter()->CreateFilter();
  ASSERT_TRUE(made);
  // Starting from GUID_NULL makes a failed GetClassID show up as a mismatch in the comparison
  // below.
  CLSID clsid = GUID_NULL;
  made->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_KinetraTestCamera);
}

TEST_F(FilterDialog, OpensOnTheStoredFilterAndCancelLeavesItAsItWas) {
  ASSERT_TRUE(filter.GetBaseFilter()->SetMoniker(camera.Get()));
  const std::vector<uint8_t> before = Bytes(filter.GetBaseFilter());
  Edit(&filter, {Do([](TFormBaseFilter* d) {
                   // The stored filter is selected and inspected.
                   ASSERT_EQ(d->Filters->GetSelected(), CameraNode(d));
                   EXPECT_TRUE(d->Filters->Focused());
                   EXPECT_TRUE(Has(d->Interfaces->GetItems(), "IBaseFilter"));
                   EXPECT_EQ(d->Pins->GetCount(), 1);
                   // Another choice, then Cancel.
                   TTreeNode* other = nullptr;
                   // Takes the first filter of the first category that has one, leaving out the
                   // camera's category so that the choice is sure to differ from the stored
                   // filter.
                   for (TTreeNode* root = d->Filters->GetItems()->GetFirstNode(); root && !other;
                        root = root->GetNextSibling())
                     if (root->GetText() != "Video Capture Sources" && root->HasChildren()) other = root->GetFirstChild();
                   ASSERT_NE(other, nullptr);
                   ClickNode(d->Filters, other);
                   EXPECT_EQ(d->Filters->GetSelected(), other);
                   // The new choice did reach the dialog's own TFilter. Without this check,
                   // unchanged bytes after Cancel could simply mean that the click had no effect.
                   EXPECT_NE(d->Filter->GetBaseFilter()->GetMoniker()->IsEqual(CameraMoniker().Get()), S_OK);
                 }),
                 Do([](TFormBaseFilter* d) { ClickAt(d->btCancel->GetHandle()); })});
  EXPECT_EQ(Bytes(filter.GetBaseFilter()), before);
  EXPECT_EQ(designer.modified, 0);
}

TEST_F(FilterDialog, ShowsTheComponentsOwnRunningFilterInsteadOfASecondInstance) {
  TFilterGraph graph(nullptr);
  ASSERT_TRUE(filter.GetBaseFilter()->SetMoniker(camera.Get()));
  filter.SetFilterGraph(&graph);
  graph.SetActive(true);
  // This reference keeps the first filter alive to the end of the test. Its address therefore
  // cannot be reused, and the comparison after OK really tells a new filter from the old one.
  const ComPtr<IBaseFilter> own = filter.GetFilter();
  ASSERT_TRUE(own);
  ASSERT_TRUE(graph.Play());
  FILTER_STATE state = State_Stopped;
  // A graph may still be changing state when Play returns, so this waits up to 1000 ms for the
  // filter to finish.
  own->GetState(1000, &state);
  EXPECT_EQ(state, State_Running);

  Edit(&filter, {Do([&](TFormBaseFilter* d) {
                   ASSERT_EQ(d->Filters->GetSelected(), CameraNode(d));
                   EXPECT_EQ(d->InspectedFilter(), own);
                   EXPECT_EQ(d->PinList->OwnerFilter(), own);
                   EXPECT_EQ(Lines(d->Pins->GetItems()), std::vector<std::string>{"Capture"});
                   EXPECT_TRUE(Has(d->Interfaces->GetItems(), "IAMVfwCaptureDialogs"));
                   // The dialog's graph holds no second camera.
                   EXPECT_EQ(d->Filter->GetFilter(), nullptr);
                   ComPtr<IFilterGraph> dialogGraph;
                   ASSERT_EQ(d->FilterGraph->QueryInterface(IID_PPV_ARGS(&dialogGraph)), S_OK);
                   ComPtr<IEnumFilters> filters;
                   ASSERT_EQ(dialogGraph->EnumFilters(&filters), S_OK);
                   IBaseFilter* any = nullptr;
                   // One filter is asked for, and S_FALSE means that fewer were delivered, so the
                   // dialog's graph is empty. No pointer is handed over and nothing has to be
                   // released.
                   EXPECT_EQ(filters->Next(1, &any, nullptr), S_FALSE);
                 }),
                 Do([](TFormBaseFilter* d) { ClickAt(d->btCancel->GetHandle()); })});
  // Cancel: the running filter is untouched.
  EXPECT_EQ(filter.GetFilter(), own);
  own->GetState(0, &state);
  EXPECT_EQ(state, State_Running);

  // OK: the component is told, and the live graph gets a filter made from the stored moniker.
  Edit(&filter, {Do([](TFormBaseFilter* d) { ClickAt(d->btOK->GetHandle()); })});
  EXPECT_EQ(designer.modified, 1);
  ASSERT_TRUE(filter.GetFilter());
  EXPECT_NE(filter.GetFilter(), own);
  // The graph is local to the test while filter belongs to the fixture and lives longer, so the
  // graph is made inactive while both still exist.
  graph.SetActive(false);
}

TEST_F(FilterDialog, KeepsEachNodesMonikerWhenTheCategoryChangesAfterListing) {
  AddTestCategory();
  std::string tag;
  Edit(&filter, {Do([&](TFormBaseFilter* d) {
                   TTreeNode* beta = Child(Root(d->Filters, "Dialog Test Devices"), "Beta Device");
                   ASSERT_NE(beta, nullptr);
                   // The first entry goes after the tree was filled.
                   ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, (CategoryKey() + u"\\Instance\\alpha").c_str()),
                             ERROR_SUCCESS);
                   ClickNode(d->Filters, beta);
                   ASSERT_EQ(d->MonikerTag->GetLines()->GetCount(), 1);
                   tag = d->MonikerTag->GetLines()->Get(0);
                 }),
                 Do([](TFormBaseFilter* d) { ClickAt(d->btOK->GetHandle()); })});
  // The display name is built from the category's GUID and the instance key, "beta", and not from
  // the friendly name "Beta Device".
  EXPECT_EQ(tag, "@device:sw:" + kinetra::Utf16ToUtf8(kinetra::GuidToWString(kCategory)) + "\\beta");
  EXPECT_EQ(kinetra::Utf16ToUtf8(DisplayName(filter.GetBaseFilter()->GetMoniker().Get())), tag);
}

TEST_F(FilterDialog, TheMonikerDecidesAmongFiltersOfOneClassAndOnlyATFilterIsNotified) {
  AddTestCategory();
  TBaseFilterHolder holder(nullptr);
  {
    // The moniker is taken by index, so the count and the name at index 1 are checked first;
    // otherwise a different order would store Alpha and the selection test would mean nothing.
    TSysDevEnum devices(kCategory);
    ASSERT_EQ(devices.GetCountFilters(), 2);
    ASSERT_EQ(devices.GetFilter(1).FriendlyName, "Beta Device");
    ASSERT_TRUE(holder.GetBaseFilter()->SetMoniker(devices.GetMoniker(1).Get()));
  }
  Edit(&holder, {Do([](TFormBaseFilter* d) {
                   // Both entries have one class: the stored moniker picks Beta.
                   TTreeNode* devices = Root(d->Filters, "Dialog Test Devices");
                   ASSERT_NE(devices, nullptr);
                   EXPECT_EQ(d->Filters->GetSelected(), Child(devices, "Beta Device"));
                   ClickNode(d->Filters, Child(devices, "Alpha Device"));
                 }),
                 Do([](TFormBaseFilter* d) { ClickAt(d->btOK->GetHandle()); })});
  EXPECT_EQ(kinetra::Utf16ToUtf8(DisplayName(holder.GetBaseFilter()->GetMoniker().Get())),
            "@device:sw:" + kinetra::Utf16ToUtf8(kinetra::GuidToWString(kCategory)) + "\\alpha");
  // The holder records each NotifyFilter call, so an empty list shows that OK stored the new
  // moniker without notifying it. The designer is told all the same.
  EXPECT_TRUE(holder.operations.empty());
  EXPECT_EQ(designer.modified, 1);
}

TEST_F(FilterDialog, FillingTheTreeFreesTheDisplayNames) {
  TFormBaseFilter dialog(nullptr);
  dialog.RefreshTree();  // the categories' first enumeration may register them
  // The count is taken with the tree already filled, so the second refresh has to replace the
  // nodes and still end with the same number of live blocks.
  const size_t before = CoTaskMemLiveBlocks();
  dialog.RefreshTree();
  // More nodes than roots means that at least one filter was listed. With empty categories the
  // unchanged block count would prove little.
  EXPECT_GT(dialog.Filters->GetItems()->GetCount(), dialog.Filters->GetItems()->GetRootCount());
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

TEST(FilterDialogTables, InterfaceTableAndKindColours) {
  EXPECT_EQ(DSItfs.front().Name, "IPin");
  EXPECT_EQ(DSItfs.front().IID, IID_IPin);
  EXPECT_EQ(DSItfs.back().Name, "IStorage");
  auto find = [](const std::string& name) {
    return std::find_if(DSItfs.begin(), DSItfs.end(), [&](const TDSitf& e) { return e.Name == name; });
  };
  EXPECT_EQ(find("IDivXFilterInterface")->IID, MakeGuid("{D132EE97-3E38-4030-8B17-59163B30A1F5}"));
  EXPECT_EQ(find("ISampleGrabberCB")->IID, MakeGuid("{0579154A-2B53-4994-B0D0-E773148EFF85}"));
  EXPECT_EQ(find("IBaseFilter")->IID, IID_IBaseFilter);
  // Index 6 is the seventh entry; the position is tested because the table's order is fixed.
  EXPECT_EQ(find("IBaseFilter") - DSItfs.begin(), 6);
  std::vector<std::string> names;
  std::vector<GUID> ids;
  for (const TDSitf& e : DSItfs) {
    names.push_back(e.Name);
    ids.push_back(e.IID);
  }
  // Sorting brings equal names together, so looking at neighbours is enough to find a duplicate.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // The identifiers stay in table order, so that i and j still index the names printed on failure.
  // Starting j at i + 1 visits each pair once and never compares an entry with itself.
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]) << DSItfs[i].Name << " " << DSItfs[j].Name;

  // A TColor holds blue, green and red from the high byte to the low one, so 0x0000FF is red and
  // 0xFF0000 is blue. The rows also cover the edge cases: "KS" in capitals is recognised, a kind
  // without a second colon keeps its colour, and an unknown kind or a text without any colon gives
  // black.
  const struct {
    const char16_t* displayName;
    TColor color;
  } kinds[] = {
      {u"@device:dmo:{X}{Y}", 0x008000}, {u"@device:KS:\\\\?\\usb", 0x0000FF}, {u"@device:cm:{X}\\codec", 0xFF0000},
      {u"@device:pnp:\\\\?\\v4l2", 0x800080}, {u"@device:sw:{X}\\{Y}", 0x000000}, {u"@device:pnp", 0x800080},
      {u"@device:dmo", 0x008000}, {u"@device:camera", 0x000000}, {u"no colon", 0x000000},
  };
  for (const auto& k : kinds)
    EXPECT_EQ(FilterColorOfDisplayName(k.displayName), k.color) << kinetra::Utf16ToUtf8(k.displayName);
}

}  // namespace
