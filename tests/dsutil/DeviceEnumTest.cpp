// The device categories and filters of the system device enumerator, and a chosen filter
// saved as its moniker and created again from the saved bytes, here and in a child
// process on the same registry.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/BaseFilter.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "MediaFiles.h"
#include "com/Com.h"
#include "dshow/Uuids.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

// Follows a filter from its registry entry to a created object and back through storage.
// TSysDevEnum lists the entries of a category and hands out monikers; TBaseFilter keeps a moniker
// as bytes, which WriteData and ReadData move through a stream and from which CreateFilter and
// PropertyBag work later. Tests that write entries each clear a category of their own first,
// because the registry is shared between them. The last test starts this same program again and
// passes it the bytes, the registry and the expected name through environment variables.
extern char** environ;

namespace kinetra::test {
namespace {

// The initializer runs before main, so the registration is done before any test starts.
const bool kEnvironment = MediaFiles::Register();

// Registry values of one entry of a category; a null text leaves the value out.
void WriteEntry(REFGUID category, const std::u16string& instance, const char16_t* friendlyName,
                const char16_t* clsid) {
  const std::u16string path = u"CLSID\\" + GuidToWString(category) + u"\\Instance\\" + instance;
  HKEY key = nullptr;
  // Creates the missing parent keys too, and opens the key if it already exists. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (auto [name, text] : {std::pair{u"FriendlyName", friendlyName}, std::pair{u"CLSID", clsid}}) {
    if (!text) continue;
    const std::u16string value(text);
    // The size is in bytes and includes the terminating null: "Alpha" takes (5 + 1) * 2 = 12.
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            DWORD((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// A category of its own for each test that writes entries.
GUID NewCategory(const char* text) {
  GUID category = GUID_NULL;
  // EXPECT is used because ASSERT can only stand in a function returning void.
  EXPECT_TRUE(GuidFromString(text, &category));
  // Removes entries left by an earlier run, which would upset the exact counts in the tests. The
  // result is ignored, since the key may not exist.
  RegDeleteTree(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidToWString(category)).c_str());
  return category;
}

// A null filter gives GUID_NULL, so a failed creation shows up as a mismatch and not as a crash.
// The pointer is only borrowed; the caller's ComPtr keeps the object alive during the call.
CLSID ClassOf(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

// Takes over the string inside the variant: the text is copied first and the variant cleared
// after, so a caller must not use its own copy again. Anything but a string gives an empty text.
std::u16string TextOf(VARIANT v) {
  std::u16string text = v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"";
  VariantClear(&v);
  return text;
}

TEST(TSysDevEnum, ListsTheStandardCategories) {
  TSysDevEnum devices;
  ASSERT_GT(devices.GetCountCategories(), 0);
  // Stays -1 when no category matches, which the ASSERT below catches before the value is used as
  // an index.
  int video = -1;
  for (int i = 0; i < devices.GetCountCategories(); ++i)
    if (devices.GetCategory(i).CLSID == CLSID_VideoInputDeviceCategory) video = i;
  ASSERT_GE(video, 0);
  EXPECT_EQ(devices.GetCategory(video).FriendlyName, "Video Capture Sources");
  // No category is selected after default construction, so there are no filters until
  // SelectIndexCategory is called.
  EXPECT_EQ(devices.GetCountFilters(), 0);
  devices.SelectIndexCategory(video);
  EXPECT_EQ(devices.SelectedCategory(), CLSID_VideoInputDeviceCategory);
  // The name is in lower case on purpose, because the lookup ignores letter case.
  const int camera = devices.FilterIndexOfFriendlyName("kinetra test pattern camera");
  ASSERT_GE(camera, 0);
  EXPECT_EQ(devices.GetFilter(camera).CLSID, CLSID_KinetraTestCamera);
  EXPECT_EQ(ClassOf(devices.GetBaseFilter(camera).Get()), CLSID_KinetraTestCamera);
  EXPECT_EQ(ClassOf(devices.GetBaseFilter(CLSID_KinetraTestCamera).Get()), CLSID_KinetraTestCamera);
  // Bad indexes are answered in two ways: GetBaseFilter and GetMoniker return null, while
  // GetCategory and GetFilter throw EListError. The count itself is the first index past the end.
  EXPECT_FALSE(devices.GetBaseFilter(devices.GetCountFilters()));
  EXPECT_FALSE(devices.GetMoniker(-1));
  EXPECT_THROW(devices.GetCategory(devices.GetCountCategories()), EListError);
  EXPECT_THROW(devices.GetFilter(-1), EListError);
}

TEST(TSysDevEnum, AnEmptyCategoryHasNoFilters) {
  TSysDevEnum devices(NewCategory("{5A0C1E00-0D15-4E8A-9B1C-000000000001}"));
  EXPECT_EQ(devices.GetCountFilters(), 0);
  EXPECT_FALSE(devices.GetMoniker(0));
  EXPECT_EQ(devices.FilterIndexOfFriendlyName("anything"), -1);
}

TEST(TSysDevEnum, OneMalformedRegistrationDoesNotBreakTheList) {
  const GUID category = NewCategory("{5A0C1E00-0D15-4E8A-9B1C-000000000002}");
  const std::u16string nullRenderer = GuidToWString(CLSID_NullRenderer);
  // Entries a and d differ only in the case of their names, b has a class that cannot be parsed, c
  // has no class and e has no name.
  WriteEntry(category, u"a", u"Alpha", nullRenderer.c_str());
  WriteEntry(category, u"b", u"Broken", u"{not a class identifier}");
  WriteEntry(category, u"c", u"Classless", nullptr);
  WriteEntry(category, u"d", u"alpha", nullRenderer.c_str());
  WriteEntry(category, u"e", nullptr, nullRenderer.c_str());
  TSysDevEnum devices(category);
  // All five are listed: a missing or unreadable value costs an entry that one field, not its
  // place.
  ASSERT_EQ(devices.GetCountFilters(), 5);
  int broken = devices.FilterIndexOfFriendlyName("Broken");
  int classless = devices.FilterIndexOfFriendlyName("CLASSLESS");
  ASSERT_GE(broken, 0);
  ASSERT_GE(classless, 0);
  EXPECT_EQ(devices.GetFilter(broken).CLSID, GUID_NULL);
  EXPECT_EQ(devices.GetFilter(classless).CLSID, GUID_NULL);
  // Names that differ in letter case only: the later entry for either form.
  const int upper = devices.FilterIndexOfFriendlyName("Alpha"), lower = devices.FilterIndexOfFriendlyName("alpha");
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(devices.GetFilter(upper).CLSID, CLSID_NullRenderer);
  int alphas = 0, unnamed = 0;
  for (int i = 0; i < devices.GetCountFilters(); ++i) {
    alphas += SameText(devices.GetFilter(i).FriendlyName, "alpha");
    unnamed += devices.GetFilter(i).FriendlyName.empty();
    // Says that no entry named alpha comes after the one found. Together with the count of 2
    // below, this shows that both stay in the list and that the lookup returns the later one.
    EXPECT_TRUE(!SameText(devices.GetFilter(i).FriendlyName, "alpha") || i <= upper);
  }
  EXPECT_EQ(alphas, 2);
  EXPECT_EQ(unnamed, 1);
  EXPECT_EQ(devices.FilterIndexOfFriendlyName("Gamma"), -1);
  EXPECT_EQ(ClassOf(devices.GetBaseFilter(CLSID_NullRenderer).Get()), CLSID_NullRenderer);
}

TEST(TSysDevEnum, ALongNameIsCutAtACharacterBoundary) {
  const GUID category = NewCategory("{5A0C1E00-0D15-4E8A-9B1C-000000000003}");
  // 200 two-byte characters: 400 bytes, cut below 255 without splitting one.
  const std::u16string name(200, u'\u00E9');
  WriteEntry(category, u"long", name.c_str(), nullptr);
  TSysDevEnum devices(category);
  ASSERT_EQ(devices.GetCountFilters(), 1);
  const std::string cut = devices.GetFilter(0).FriendlyName;
  // Each character takes two bytes in UTF-8, so 127 of them fill 254 bytes and a 255th byte would
  // be half a character.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(Utf8ToUtf16(cut), std::u16string(127, u'\u00E9'));
}

// Returns the stored form: a four-byte length, lowest byte first, followed by the bytes. It also
// accepts a TBaseFilter, which stores its moniker the same way.
std::vector<uint8_t> Written(const TPersistentMemory& memory) {
  TMemoryStream s;
  memory.WriteData(s);
  return s.Bytes();
}

std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end, so without this step a reader would find no bytes.
  s->SetPosition(0);
  return s;
}

TEST(TPersistentMemory, BlocksStoredLengthsAndEquality) {
  TPersistentMemory a, b;
  // Two empty blocks do not count as equal.
  EXPECT_FALSE(a.Equal(&b));
  EXPECT_EQ(Written(a), (std::vector<uint8_t>{0, 0, 0, 0}));
  a.AllocateMemory(3);
  std::memcpy(a.Buffer(), "xyz", 3);
  b.Assign(&a);
  EXPECT_TRUE(a.Equal(&b));
  // Changing the copy must leave the source alone, which shows that Assign copies the bytes and
  // does not share the buffer.
  b.Buffer()[0] = 'X';
  EXPECT_FALSE(a.Equal(&b));
  EXPECT_EQ(a.Buffer()[0], 'x');
  EXPECT_EQ(Written(a), (std::vector<uint8_t>{3, 0, 0, 0, 'x', 'y', 'z'}));
  // Assigning to a base filter goes through the block's own copy.
  TBaseFilter c;
  static_cast<TPersistent&>(c).Assign(&a);
  EXPECT_TRUE(c.Equal(&a));

  // A length beyond the bytes that follow reads what is there.
  TPersistentMemory read;
  // The length reads as 0x7FFFFFFF, yet three bytes follow, so the block ends up with size 3.
  read.ReadData(*StreamOf({0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}));
  ASSERT_EQ(read.BufferSize(), 3u);
  EXPECT_EQ(read.Buffer()[2], 3);
  // Two bytes are too few for the length itself. The block becomes empty and does not keep the
  // three bytes from the read before.
  read.ReadData(*StreamOf({2, 0}));
  EXPECT_EQ(read.BufferSize(), 0u);
  EXPECT_EQ(read.Buffer(), nullptr);
}

TEST(TBaseFilter, AnEmptyChoiceCreatesNothing) {
  TBaseFilter filter;
  // Setting a null moniker succeeds and stores an empty block, so "nothing chosen" can be saved
  // and read back.
  ASSERT_TRUE(filter.SetMoniker(nullptr));
  EXPECT_EQ(Written(filter), (std::vector<uint8_t>{0, 0, 0, 0}));
  TBaseFilter back;
  back.ReadData(*StreamOf(Written(filter)));
  EXPECT_EQ(back.BufferSize(), 0u);
  EXPECT_FALSE(back.CreateFilter());
  VARIANT v = back.PropertyBag(u"FriendlyName");
  // VT_NULL means there is no moniker to ask; a moniker whose entry lacks the value gives VT_EMPTY
  // instead, as the test of the saved camera shows.
  EXPECT_EQ(v.vt, VT_NULL);
  // Bytes the platform cannot load give no filter.
  back.ReadData(*StreamOf({4, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_FALSE(back.GetMoniker());
  EXPECT_FALSE(back.CreateFilter());
}

// Saves the camera's moniker and returns the stored bytes.
std::vector<uint8_t> SavedCamera() {
  TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
  const int camera = devices.FilterIndexOfFriendlyName("Kinetra Test Pattern Camera");
  // If the camera is not found, the index -1 gives a null moniker and the result is just the four
  // length bytes.
  EXPECT_GE(camera, 0);
  TBaseFilter chosen;
  EXPECT_TRUE(chosen.SetMoniker(devices.GetMoniker(camera).Get()));
  return Written(chosen);
}

TEST(TBaseFilter, TheSavedMonikerCreatesTheSameFilter) {
  const std::vector<uint8_t> stored = SavedCamera();
  // An empty choice is stored as 4 bytes, so passing this bound shows that a moniker was really
  // saved.
  ASSERT_GT(stored.size(), 4u + 16u);
  TBaseFilter back;
  back.ReadData(*StreamOf(stored));
  EXPECT_EQ(Written(back), stored);
  EXPECT_EQ(ClassOf(back.CreateFilter().Get()), CLSID_KinetraTestCamera);
  EXPECT_EQ(TextOf(back.PropertyBag(u"FriendlyName")), u"Kinetra Test Pattern Camera");
  EXPECT_EQ(TextOf(back.PropertyBag(u"CLSID")), GuidToWString(CLSID_KinetraTestCamera));
  VARIANT missing = back.PropertyBag(u"NoSuchValue");
  EXPECT_EQ(missing.vt, VT_EMPTY);
}

// Run by the test below in a child process: creates the filter from the bytes in the file
// KINETRA_DSUTIL_MONIKER names, on the registry KINETRA_DSUTIL_REGISTRY names (the
// parent's; this process has not used its own yet), and checks that it is the camera and
// that its registration is the one only the parent's registry holds.
TEST(TBaseFilterChild, CreatesTheFilterFromTheSavedBytes) {
  const char* path = std::getenv("KINETRA_DSUTIL_MONIKER");
  const char* registry = std::getenv("KINETRA_DSUTIL_REGISTRY");
  const char* name = std::getenv("KINETRA_DSUTIL_NAME");
  // In an ordinary run the variables are not set and the test skips itself.
  if (!path || !registry || !name) GTEST_SKIP() << "run by TBaseFilter.AnotherProcessCreatesTheSavedFilter";
  setenv("KINETRA_REGISTRY", registry, 1);
  std::ifstream in(path, std::ios::binary);
  // Braces still pick the constructor taking two iterators here, because an iterator does not
  // convert to uint8_t.
  const std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TBaseFilter filter;
  filter.ReadData(*StreamOf(stored));
  EXPECT_EQ(TextOf(filter.PropertyBag(u"FriendlyName")), Utf8ToUtf16(name));
  const ComPtr<IBaseFilter> created = filter.CreateFilter();
  ASSERT_TRUE(created);
  EXPECT_EQ(ClassOf(created.Get()), CLSID_KinetraTestCamera);
}

TEST(TBaseFilter, AnotherProcessCreatesTheSavedFilter) {
  // A registration of the camera under a name of this run, in a category of its own.
  const GUID category = NewCategory("{5A0C1E00-0D15-4E8A-9B1C-000000000004}");
  // The process id makes the name differ between runs, so a match in the child cannot come from an
  // entry left by an earlier one.
  const std::string name = "Camera chosen by process " + std::to_string(getpid());
  WriteEntry(category, u"chosen", Utf8ToUtf16(name).c_str(), GuidToWString(CLSID_KinetraTestCamera).c_str());
  const std::string path = MediaFiles::Get().Dir() + "/moniker.bin";
  {
    TSysDevEnum devices(category);
    ASSERT_EQ(devices.GetCountFilters(), 1);
    TBaseFilter chosen;
    ASSERT_TRUE(chosen.SetMoniker(devices.GetMoniker(0).Get()));
    const std::vector<uint8_t> stored = Written(chosen);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), long(stored.size()));
  }
  setenv("KINETRA_DSUTIL_MONIKER", path.c_str(), 1);
  // KINETRA_REGISTRY has to be set by now, as setenv does not accept a null value.
  setenv("KINETRA_DSUTIL_REGISTRY", std::getenv("KINETRA_REGISTRY"), 1);
  setenv("KINETRA_DSUTIL_NAME", name.c_str(), 1);
  // The strings are named variables because argv needs writable characters that outlive the call.
  // The filter limits the child to the one test meant for it, so it does not start a further
  // process.
  std::string self = "/proc/self/exe", filter = "--gtest_filter=TBaseFilterChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
  // The child received its own copy of the environment when it was started, so the variables can
  // go at once. Doing this before the assertions keeps a failure from leaving them set for later
  // tests.
  for (const char* variable : {"KINETRA_DSUTIL_MONIKER", "KINETRA_DSUTIL_REGISTRY", "KINETRA_DSUTIL_NAME"})
    unsetenv(variable);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status means something only after a normal exit; a child ended by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kinetra::test
