// The designer host loads the plug-in through the module loader: the palette page
// "Kinetra" lists the library's components in order with their bitmaps, the media type
// editor is found for media type properties, and unloading withdraws the registrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DesignHost.h"
#include "Kinetra/Kinetra/Filter.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "designer/DesignPackage.h"
#include "vcl/Forms.h"
#include "win32/LastError.h"
#include "win32/Resource.h"
#include "win32/Unicode.h"

namespace {

using namespace design_test;

// Checks the design plug-in from the outside, through its load and unload calls. The fixture loads
// the module before each of its tests and unloads it afterwards, so palette entries, registered
// classes and property editors are queried while it is in place. The answers are compared with
// kPalette, with bitmap files on disk and with the published properties of small components. Tests
// outside the fixture control loading themselves, because one of them looks at what is left after
// the unload.
std::u16string U16(const char* path) { return kinetra::Utf8ToUtf16(path); }

class DesignHost : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a null
  // module handle.
  void SetUp() override {
    package = LoadDesignPackage(U16(KINETRA_DESIGN_PATH));
    ASSERT_NE(package, nullptr);
  }
  void TearDown() override { UnloadDesignPackage(package); }
  HMODULE package = nullptr;
};

// The documented palette, in order.
const std::vector<std::string> kPalette = {"TFilterGraph", "TVideoWindow", "TSampleGrabber", "TFilter",
                                           "TASFWriter", "TDSTrackBar", "TDSVideoWindowEx2"};

TEST_F(DesignHost, FindsTheComponentsInPaletteOrderWithTheirBitmaps) {
  std::vector<std::string> registered;
  for (const TPaletteEntry& e : PaletteEntries()) {
    EXPECT_EQ(e.Page, "Kinetra");
    registered.push_back(e.Class->ClassName());
    EXPECT_EQ(GetClass(e.Class->ClassName()), e.Class);
    std::unique_ptr<TBitmap> bitmap = PaletteBitmap(e.Class);
    ASSERT_NE(bitmap, nullptr) << e.Class->ClassName();
    // The resource is the bitmap file of the class's name, pixel for pixel.
    TBitmap file;
    file.LoadFromFile(std::string(KINETRA_RT_BITMAPS) + "/" + UpperCase(e.Class->ClassName()) + ".bmp");
    ASSERT_EQ(bitmap->GetWidth(), 24);
    ASSERT_EQ(bitmap->GetHeight(), 24);
    // Rows are compared one by one through ScanLine, so the check does not depend on the order in
    // which either bitmap keeps its rows in memory.
    for (int y = 0; y < 24; ++y)
      EXPECT_EQ(0, std::memcmp(bitmap->ScanLine(y), file.ScanLine(y), static_cast<size_t>(file.BytesPerRow())));
  }
  // This is kPalette reduced to the names that were registered, so the first comparison below
  // tests order and finds extra names. A missing name shows up only in the size check: without
  // TFilter both lists would hold the same six names, and 6 against 7 would fail.
  std::vector<std::string> expected;
  for (const std::string& name : kPalette)
    if (std::find(registered.begin(), registered.end(), name) != registered.end()) expected.push_back(name);
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(registered.size(), kPalette.size());
  EXPECT_EQ(registered.front(), "TFilterGraph");
}

TEST_F(DesignHost, KeepsTheBitmapsOfNoRegisteredClassAndRefusesUnknownNames) {
  // The address of the class's type data leads to the module that contains it, so the run-time
  // library is found without knowing its path.
  HMODULE rt = GetModuleHandleFromAddress(TFilterGraph::StaticClass()->Type());
  ASSERT_NE(rt, nullptr);
  for (const char16_t* name : {u"TCAPTUREGRAPH", u"tdvdgraph"}) {
    HRSRC r = FindResource(rt, name, RT_BITMAP);
    ASSERT_NE(r, nullptr);
    // A BMP file begins with a 14-byte file header and a 40-byte info header, 54 bytes together,
    // so a larger size means that more than headers is stored. The file header is kept in the
    // resource, hence the "BM" at its start.
    EXPECT_GT(SizeofResource(rt, r), 54u);
    EXPECT_EQ(0, std::memcmp(LockResource(r), "BM", 2));
  }
  EXPECT_EQ(FindResource(rt, u"NOSUCHBITMAP", RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The bitmaps belong to the run-time library, not to the plug-in or the program.
  EXPECT_EQ(FindResource(package, u"TFILTERGRAPH", RT_BITMAP), nullptr);
  EXPECT_EQ(FindResource(nullptr, u"TFILTERGRAPH", RT_BITMAP), nullptr);
  TBitmap b;
  EXPECT_THROW(b.LoadFromResourceName(rt, "NOSUCHBITMAP"), EResNotFound);
}

TEST_F(DesignHost, GivesMediaTypePropertiesTheDialogEditor) {
  TCountingDesigner designer;
  TMediaTypeHolder holder(nullptr);
  const TPropInfo* prop = holder.ClassType()->FindProperty("MediaType");
  ASSERT_NE(prop, nullptr);
  std::unique_ptr<TPropertyEditor> editor = GetPropertyEditor(&designer, {&holder}, prop);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetAttributes(), TPropertyAttributes{paDialog});
  EXPECT_EQ(editor->GetValue(), "(TMediaType)");
  // The ordinal value of an object property is the object's address, so the editor refers to the
  // holder's own media type and not to a copy.
  EXPECT_EQ(editor->GetOrdValue(), reinterpret_cast<LONG_PTR>(holder.GetMediaType()));
  // Other properties get no editor of the plug-in.
  TFilterGraph graph(nullptr);
  for (const TPropInfo* p : graph.ClassType()->Properties())
    EXPECT_EQ(GetPropertyEditor(&designer, {&graph}, p), nullptr) << p->Name;
}

TEST_F(DesignHost, GivesFilterPropertiesTheFilterDialogEditor) {
  TCountingDesigner designer;
  TFilter filter(nullptr);
  std::unique_ptr<TPropertyEditor> editor =
      GetPropertyEditor(&designer, {&filter}, filter.ClassType()->FindProperty("BaseFilter"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetAttributes(), TPropertyAttributes{paDialog});
  EXPECT_EQ(editor->GetValue(), "(TBaseFilter)");
  EXPECT_EQ(editor->GetOrdValue(), reinterpret_cast<LONG_PTR>(filter.GetBaseFilter()));
  EXPECT_EQ(GetPropertyEditor(&designer, {&filter}, filter.ClassType()->FindProperty("FilterGraph")), nullptr);
}

TEST(DesignPackages, UnloadWithdrawsAndBadModulesAreRefused) {
  HMODULE package = LoadDesignPackage(U16(KINETRA_DESIGN_PATH));
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(PaletteEntries().empty());
  UnloadDesignPackage(package);
  EXPECT_TRUE(PaletteEntries().empty());
  // The holder class is compiled into the test program, so its property table can still be used
  // after the unload and only the editor is gone.
  TMediaTypeHolder holder(nullptr);
  TCountingDesigner designer;
  EXPECT_EQ(GetPropertyEditor(&designer, {&holder}, holder.ClassType()->FindProperty("MediaType")), nullptr);

  EXPECT_EQ(LoadDesignPackage(u"/nonexistent/libNoSuchDesign.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // This module exists but is no design package, so the error differs from that of the missing
  // file above.
  EXPECT_EQ(LoadDesignPackage(U16(KINETRA_VCL_PATH)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(DesignPackages, CreatesComponentsInDesignState) {
  TComponent root(nullptr);
  TComponent* designed = CreateComponent(TFilterGraph::StaticClass(), &root, true);
  TComponent* live = CreateComponent(TFilterGraph::StaticClass(), &root, false);
  EXPECT_TRUE(designed->GetComponentState().Contains(csDesigning));
  EXPECT_FALSE(live->GetComponentState().Contains(csDesigning));
  EXPECT_EQ(designed->GetOwner(), &root);
}

}  // namespace
