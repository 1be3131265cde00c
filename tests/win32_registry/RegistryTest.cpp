// The registry functions within one process: value types, names, the classes root,
// enumeration, buffer sizes, deletion and handles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RegistryDump.h"
#include "RegistryTestUtil.h"
#include "TempRegistry.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace {

::testing::Environment* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new TempRegistry);

// Binary mode keeps the bytes exactly as stored, as the comparisons need.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a neighbouring file and renames it over the target, so the path never shows a
// half-written text and ends up naming a new file.
void WriteFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".test";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

// Replaces the registry file by a copy of itself, so that the next call parses it again.
void ReplaceFileByCopy() { WriteFile(TempRegistry::File(), ReadFile(TempRegistry::File())); }

// The name is a borrowed pointer and must outlive the entry, so literals and static arrays are
// used; the data is owned.
struct TypedValue {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Mixes ordinary values with data that does not fit its type: strings without NUL or with an odd
// byte count, a two-byte dword, an unknown type. The names must differ by more than case, since
// all of them go into one key.
std::vector<TypedValue> EveryKindOfValue() {
  // Static because the returned entries keep pointing at it. The high surrogate is followed by a
  // letter instead of its other half, so it has no regular UTF-8 form.
  static const char16_t loneSurrogate[] = {u'x', 0xD800, u'y', 0};
  return {
      {u"", REG_SZ, StringBytes(u"the default value")},
      {u"String", REG_SZ, StringBytes(u"Video Renderer")},
      {u"Empty string", REG_SZ, StringBytes(u"")},
      {u"Expand", REG_EXPAND_SZ, StringBytes(u"%HOME%\\media\\clip.avi")},
      {u"Multi", REG_MULTI_SZ, StringBytes(std::u16string_view(u"first\0second\0\0", 14), false)},
      {u"Empty multi", REG_MULTI_SZ, StringBytes(u"")},
      {u"Binary", REG_BINARY, {0x00, 0xFF, 0x0A, 0x0D, 0x25, 0x22, 0x5D}},
      {u"Empty binary", REG_BINARY, {}},
      {u"Dword", REG_DWORD, DwordBytes(0x00200000)},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {u"None", REG_NONE, {}},
      {u"None with data", REG_NONE, {7, 8}},
      {u"String without NUL", REG_SZ, StringBytes(u"abc", false)},
      {u"String of odd size", REG_SZ, {0x41, 0x00, 0x42}},
      {u"String with inner NUL", REG_SZ, StringBytes(std::u16string_view(u"a\0b", 3))},
      {u"Short dword", REG_DWORD, {1, 2}},
      {u"Other type", 0x12345, {9}},
      {u"Name with = and \"quotes\" and %25 and [brackets] and \\", REG_SZ, StringBytes(u"=\"%[]\\")},
      {u"Line\nbreak\r\tand tab", REG_SZ, StringBytes(u"text\nwith\nnewlines\x7f\x01")},
      {u"Unicode \u00e9\u4e2d\U0001F600", REG_SZ, StringBytes(u"\u00e9\u4e2d\U0001F600")},
      {loneSurrogate, REG_SZ, StringBytes(loneSurrogate)},
      {u";looks like a comment", REG_DWORD, DwordBytes(1)},
      {u"@", REG_DWORD, DwordBytes(2)},
  };
}

void ExpectValues(HKEY key, const std::vector<TypedValue>& values) {
  for (const TypedValue& v : values) {
    // Reports the position instead of the name, which may hold line breaks or an unpaired
    // surrogate. The subtraction needs v to be a reference into the vector, not a copy.
    SCOPED_TRACE(::testing::Message() << "value #" << (&v - values.data()));
    const Queried q = QueryValue(key, v.name);
    // Leaves this helper only; the calling test continues.
    ASSERT_EQ(q.result, ERROR_SUCCESS);
    EXPECT_EQ(q.type, v.type);
    EXPECT_EQ(q.data, v.data);
  }
}

TEST(Registry, ValuesOfEveryTypeRoundTripThroughTheFile) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Types");
  const auto values = EveryKindOfValue();
  for (const TypedValue& v : values) ASSERT_EQ(SetValue(key, v.name, v.type, v.data), ERROR_SUCCESS);
  // Checked once before the file is replaced and once after, which separates a fault in storing
  // from one in writing or parsing the file.
  ExpectValues(key, values);

  ReplaceFileByCopy();
  ExpectValues(key, values);
  DWORD count = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  // Equality means that no two names were merged and nothing was added by the reparse.
  EXPECT_EQ(count, values.size());
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Registry, NamesCompareCaseInsensitivelyAndKeepTheirFirstCase) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\MixedCase\\\u00c4rger");
  ASSERT_EQ(SetValue(key, u"ThreadingModel", REG_SZ, StringBytes(u"Both")), ERROR_SUCCESS);
  // Finds the value set on the line before and replaces its data, while the name keeps its first
  // spelling.
  ASSERT_EQ(SetValue(key, u"THREADINGMODEL", REG_SZ, StringBytes(u"Apartment")), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY other;
  // Differs in case at every level, including the A with diaeresis, so folding must reach beyond
  // ASCII.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\kinetra tests\\MIXEDCASE\\\u00e4RGER", 0, KEY_READ, &other),
            ERROR_SUCCESS);
  const Queried q = QueryValue(other, u"threadingmodel");
  ASSERT_EQ(q.result, ERROR_SUCCESS);
  EXPECT_EQ(q.data, StringBytes(u"Apartment"));
  WCHAR name[64];
  // On input the length is the buffer's capacity with room for the NUL; on success it is the
  // name's length without it.
  DWORD length = 64;
  ASSERT_EQ(RegEnumValue(other, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"ThreadingModel");
  // No second value may exist, or the two spellings would have been stored separately.
  EXPECT_EQ(RegEnumValue(other, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(other);

  DWORD disposition = 0;
  // The disposition tells an opened key from a created one, so a path that missed the existing key
  // by its case would show here.
  HKEY again = CreateKey(HKEY_CURRENT_USER, u"software\\KINETRA TESTS\\mixedcase", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // The earlier calls use the variable for their result, so the capacity is set again.
  length = 64;
  ASSERT_EQ(RegEnumKeyEx(again, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"\u00c4rger");
  RegCloseKey(again);
}

TEST(Registry, ClassesRootIsTheClassesKeyOfLocalMachine) {
  HKEY classes;
  // A null subkey opens the root itself, even before any class has been registered by this test.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &classes), ERROR_SUCCESS);
  RegCloseKey(classes);

  const char16_t* server = u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32";
  HKEY key = CreateKey(HKEY_CLASSES_ROOT, server);
  ASSERT_EQ(SetValue(key, nullptr, REG_SZ, StringBytes(u"/usr/lib/filters.so")), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY viaMachine;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                         u"Software\\Classes\\CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", 0,
                         KEY_READ, &viaMachine),
            ERROR_SUCCESS);
  // Written through the classes root and read through the machine path; the next value goes the
  // opposite way, so neither view can be a mere copy.
  EXPECT_EQ(QueryValue(viaMachine, u"").data, StringBytes(u"/usr/lib/filters.so"));
  ASSERT_EQ(SetValue(viaMachine, u"ThreadingModel", REG_SZ, StringBytes(u"Both")), ERROR_SUCCESS);
  RegCloseKey(viaMachine);

  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, server, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key, u"ThreadingModel").data, StringBytes(u"Both"));
  RegCloseKey(key);

  // The key behind the classes root and the roots cannot be deleted.
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
  // The refusal covers Software as well as Classes, because deleting the parent would take the key
  // behind the classes root with it.
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\Classes"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
  // Keys below the protected one may go, and the deletion must be visible through the machine path
  // as well.
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, SubkeysEnumerateSortedAndValuesInCreationOrder) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Enumeration");
  // Only the keys matter here, so each handle is closed at once. The names are created out of
  // order to make the sorting visible.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"BETA2"}) RegCloseKey(CreateKey(key, name));
  for (const char16_t* name : {u"zeta", u"Eta", u"theta"}) ASSERT_EQ(SetValue(key, name, REG_DWORD, DwordBytes(1)), 0);
  ASSERT_EQ(SetValue(key, u"Eta", REG_SZ, StringBytes(u"longest data")), ERROR_SUCCESS);  // keeps its place

  std::vector<std::u16string> keys, values;
  WCHAR name[32];
  DWORD length;
  for (DWORD i = 0;; ++i) {
    // Each successful call overwrites the length with that of the name, so without this reset the
    // next, longer name would not fit.
    length = 32;
    const LONG r = RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    keys.emplace_back(name, length);
  }
  for (DWORD i = 0;; ++i) {
    length = 32;
    const LONG r = RegEnumValue(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    values.emplace_back(name, length);
  }
  // Sorting ignores case: beta comes before BETA2 as its shorter prefix. Ordering by plain
  // character codes would put BETA2 first.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"BETA2", u"gamma"}));
  // Alphabetical order would be Eta, theta, zeta. Setting Eta a second time has not moved it to
  // the end.
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Eta", u"theta"}));

  DWORD subKeys, maxSubKey, count, maxName, maxData;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &count, &maxName, &maxData,
                            nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  // Name lengths are counted in characters without the NUL: Alpha, BETA2 and gamma have five.
  EXPECT_EQ(maxSubKey, 5u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(maxName, 5u);
  // Data is measured in bytes: twelve characters and the NUL make 26.
  EXPECT_EQ(maxData, StringBytes(u"longest data").size());
  // A FILETIME counts 100 ns steps from 1601, and its low half wraps after about seven minutes, so
  // any present-day time has a nonzero high half.
  EXPECT_NE(written.dwHighDateTime, 0u);

  // A name buffer must hold the NUL too.
  length = 5;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Alpha needs five characters and the NUL; the length that comes back is 5 again.
  length = 6;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(length, 5u);
  RegCloseKey(key);
}

TEST(Registry, SmallBuffersGetMoreDataWithTheNeededSize) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Sizes");
  // Ten characters and the NUL make 22 bytes, the size the checks below expect.
  const std::vector<BYTE> text = StringBytes(u"0123456789");
  ASSERT_EQ(SetValue(key, u"Text", REG_SZ, text), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // Without a data buffer the call succeeds and only reports type and size.
  EXPECT_EQ(RegQueryValueEx(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(type, REG_SZ);

  // One byte too small, and filled with a pattern so that even a partial copy would show.
  std::vector<BYTE> buffer(text.size() - 1, 0xEE);
  size = static_cast<DWORD>(buffer.size());
  EXPECT_EQ(RegQueryValueEx(key, u"Text", nullptr, &type, buffer.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(buffer, std::vector<BYTE>(text.size() - 1, 0xEE));

  // With 26 bytes available the size must come back as 22, the amount stored and not the capacity.
  buffer.assign(text.size() + 4, 0);
  size = static_cast<DWORD>(buffer.size());
  EXPECT_EQ(RegQueryValueEx(key, u"Text", nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, text.size());
  EXPECT_TRUE(std::equal(text.begin(), text.end(), buffer.begin()));

  // A data buffer without a size gives the call no way to know the capacity.
  EXPECT_EQ(RegQueryValueEx(key, u"Text", nullptr, &type, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueEx(key, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Null data is refused here because the size claims four bytes.
  EXPECT_EQ(RegSetValueEx(key, u"Bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

  WCHAR name[8];
  DWORD nameLength = 8;
  // The name fits but four bytes cannot hold the data. The call reports the needed size and still
  // delivers the name.
  size = 4;
  EXPECT_EQ(RegEnumValue(key, 0, name, &nameLength, nullptr, &type, buffer.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(std::u16string(name, nameLength), u"Text");
  RegCloseKey(key);
}

TEST(Registry, DefaultValueIsTheNullOrEmptyName) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Default");
  // A new key has no default value; it exists only after being set.
  EXPECT_EQ(QueryValue(key, nullptr).result, ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetValue(key, nullptr, REG_SZ, StringBytes(u"unnamed")), ERROR_SUCCESS);
  // Set through the null name and read through the empty one, so both must lead to the same value.
  EXPECT_EQ(QueryValue(key, u"").data, StringBytes(u"unnamed"));
  EXPECT_EQ(RegDeleteValue(key, u""), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key, nullptr).result, ERROR_FILE_NOT_FOUND);
  // The value was already removed under its other spelling, so a second deletion finds nothing.
  EXPECT_EQ(RegDeleteValue(key, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(Registry, DeletionRulesAndHandlesOfDeletedKeys) {
  HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Delete");
  // One call creates both levels; the returned handle belongs to the last one.
  HKEY child = CreateKey(parent, u"Child\\Grandchild");
  ASSERT_EQ(SetValue(child, u"v", REG_DWORD, DwordBytes(3)), ERROR_SUCCESS);

  // RegDeleteKey refuses a key that still has subkeys; RegDeleteTree, used further down, removes
  // them too.
  EXPECT_EQ(RegDeleteKey(parent, u"Child"), ERROR_KEY_HAS_CHILDREN);
  EXPECT_EQ(RegDeleteKey(parent, u"Missing"), ERROR_FILE_NOT_FOUND);
  // The subkey may be a path of several levels, and its case does not matter.
  EXPECT_EQ(RegDeleteKey(parent, u"child\\GRANDCHILD"), ERROR_SUCCESS);

  // The handle names a path that no longer exists.
  EXPECT_EQ(QueryValue(child, u"v").result, ERROR_KEY_DELETED);
  // Writing through the stale handle must fail and not bring the key back.
  EXPECT_EQ(SetValue(child, u"v", REG_DWORD, DwordBytes(4)), ERROR_KEY_DELETED);
  HKEY sub;
  EXPECT_EQ(RegCreateKeyEx(child, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  // The variable had no value before, so the failed call itself must have set it to null.
  EXPECT_EQ(sub, nullptr);
  // The handle outlives its key and still has to be closed once. After that the same value is an
  // invalid handle, a different error from a deleted key.
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(QueryValue(child, u"v").result, ERROR_INVALID_HANDLE);

  RegCloseKey(CreateKey(parent, u"A\\B\\C"));
  // Outside A, so deleting that tree leaves this value in place; deleting the parent's contents
  // further down removes it.
  ASSERT_EQ(SetValue(parent, u"kept?", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(parent, u"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(parent, u"A", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTree(parent, u"A"), ERROR_FILE_NOT_FOUND);

  // Without a subkey the key's contents go and the key stays.
  RegCloseKey(CreateKey(parent, u"Child"));
  EXPECT_EQ(RegDeleteTree(parent, nullptr), ERROR_SUCCESS);
  // Starting from 1 makes sure that the zeros below come from the call.
  DWORD subKeys = 1, values = 1;
  ASSERT_EQ(RegQueryInfoKey(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);

  // An empty path deletes the key the handle names.
  EXPECT_EQ(RegDeleteKey(parent, u""), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Delete", 0, KEY_READ, &sub),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(parent);
}

TEST(Registry, PathsAndArguments) {
  HKEY key;
  // Two backslashes in a row enclose an empty key name, which is refused, unlike the single
  // trailing and leading ones below.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\\\Twice", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_BAD_PATHNAME);
  // A key name may have at most 255 characters, so this one is a single character too long.
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, std::u16string(256, u'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Control Panel\\Desktop\\"));
  // A leading backslash names the same path.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"\\Control Panel\\Desktop", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Control Panel", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // A number that no open call returned must be recognised as a foreign handle, and the output is
  // set to null.
  EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x1234), u"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, u"Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// A key deeper than the file keeps is refused, so the file stays readable; through
// HKEY_CLASSES_ROOT its two levels count.
TEST(Registry, KeysDeeperThanTheLimitAreNotCreated) {
  std::u16string path;
  // Gives 510 levels and a trailing backslash. Software and Classes, which stand behind the
  // classes root, bring the depth to 512, the last one accepted; one more key would be level 513.
  for (int i = 0; i < 510; ++i) path += u"d\\";
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HKEY deeper = nullptr;
  EXPECT_EQ(RegCreateKeyEx(key, u"one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(deeper, nullptr);
  RegCloseKey(key);
  // Parsing the file again shows that a key at the limit can be read as well as written.
  ReplaceFileByCopy();
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Removes the deep branch, so the file the later tests share stays small.
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"d"), ERROR_SUCCESS);
}

// A damaged file is refused by every call and left untouched; a repaired one is used again.
TEST(Registry, DamagedFileIsRefusedAndLeftAlone) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Damage");
  ASSERT_EQ(SetValue(key, u"Kept", REG_DWORD, DwordBytes(42)), ERROR_SUCCESS);
  const std::string good = ReadFile(TempRegistry::File());
  // The replacements below search for these pieces. If one were absent, find would return npos and
  // replace would throw.
  ASSERT_NE(good.find("\"Kept\"=dword:0x0000002a\n"), std::string::npos);

  // Each text breaks one rule: the header, the END line, the encoding, the quoting, a digit, a
  // root's name or the uniqueness of names ignoring case. The empty file counts as damage, whereas
  // a missing file is an empty registry. The cut by 4 removes "END\n" and the cut by 1 only its
  // newline.
  const std::string damaged[] = {
      "",
      "garbage\n",
      good.substr(0, good.size() / 2),
      good.substr(0, good.size() - 4),  // no END line
      good.substr(0, good.size() - 1),  // END without its newline
      good + "[HKEY_CURRENT_USER\\late] 0\n",
      std::string(good).replace(good.find("dword:0x0000002a"), 16, "dword:0x00zz002a"),
      std::string(good).replace(good.find("Kept"), 4, "K\xff\xfet"),
      std::string(good).replace(good.find("\"Kept\""), 6, "\"Kept"),
      std::string(good).replace(good.find("\"Kept\""), 6, "\"Kept\"=sz:\"a\"\n\"kept\""),
      std::string(good).replace(good.find("[HKEY_CURRENT_USER]"), 19, "[HKEY_NOWHERE]"),
      std::string(good).replace(0, 1, "k"),
  };
  for (const std::string& text : damaged) {
    // Names the failing case by its length, as the whole text would flood the output.
    SCOPED_TRACE(text.size());
    WriteFile(TempRegistry::File(), text);
    HKEY opened;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &opened), ERROR_BADDB);
    // A handle opened while the file was good gets the same refusal, so earlier contents are not
    // served from memory.
    EXPECT_EQ(QueryValue(key, u"Kept").result, ERROR_BADDB);
    EXPECT_EQ(SetValue(key, u"New", REG_DWORD, DwordBytes(1)), ERROR_BADDB);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software"), ERROR_BADDB);
    // Neither the failed reads nor the failed changes may rewrite the file, which leaves its
    // contents available for repair.
    EXPECT_EQ(ReadFile(TempRegistry::File()), text);
  }
  WriteFile(TempRegistry::File(), good);
  // The old handle works again without being reopened, since its path exists in the restored file.
  EXPECT_EQ(QueryValue(key, u"Kept").data, DwordBytes(42));
  RegCloseKey(key);
}

// A registry file without write permission is refused, not replaced by a writable copy,
// and the refused change is not seen afterwards.
TEST(Registry, ReadOnlyFileIsRefusedAndLeftAlone) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\ReadOnly");
  ASSERT_EQ(SetValue(key, u"Kept", REG_DWORD, DwordBytes(7)), ERROR_SUCCESS);
  const std::string before = ReadFile(TempRegistry::File());
  namespace fs = std::filesystem;
  fs::permissions(TempRegistry::File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Returns the number that identifies the file itself. Replacing the file by rename would change
  // it even when the contents stay equal.
  const auto inode = [] {
    struct stat st {};
    ::stat(TempRegistry::File().c_str(), &st);
    return st.st_ino;
  };
  const auto original = inode();
  EXPECT_EQ(SetValue(key, u"New", REG_DWORD, DwordBytes(1)), ERROR_ACCESS_DENIED);
  // Creating and deleting must be refused like setting a value, since each of them would have to
  // write the file.
  HKEY created;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\ReadOnly\\Sub", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &created, &disposition),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\ReadOnly"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(TempRegistry::File()), before);
  EXPECT_EQ(inode(), original);
  EXPECT_EQ((fs::status(TempRegistry::File()).permissions() & fs::perms::owner_write), fs::perms::none);
  // The change must not linger in this process's view after the write was refused.
  EXPECT_EQ(QueryValue(key, u"New").result, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryValue(key, u"Kept").data, DwordBytes(7));
  // Adds the one permission to the existing ones. The write that follows shows that the earlier
  // refusals left nothing blocked.
  fs::permissions(TempRegistry::File(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(SetValue(key, u"New", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A write batch: its changes are seen by the process at once and reach the file together
// at its end; one that cannot be written is reported and leaves the file and the
// process's view as they were.
TEST(Registry, WriteBatchWritesItsChangesOnceAtItsEnd) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Batch");
  // Taken after the key was created, so any difference later comes from the batch alone.
  const std::string before = ReadFile(TempRegistry::File());
  {
    kinetra::RegistryWriteBatch batch;
    for (DWORD i = 0; i < 50; ++i)
      ASSERT_EQ(SetValue(key, kinetra::Utf8ToUtf16("v" + std::to_string(i)).c_str(), REG_DWORD, DwordBytes(i)),
                ERROR_SUCCESS);
    {
      kinetra::RegistryWriteBatch nested;
      HKEY sub = CreateKey(key, u"Sub");
      RegCloseKey(sub);
      // The inner commit reports success but writes nothing yet; the unchanged file below shows
      // that the outermost batch decides when to write.
      EXPECT_EQ(nested.Commit(), ERROR_SUCCESS);
    }
    // Read back before the commit, so it can only come from the process's own view.
    EXPECT_EQ(QueryValue(key, u"v49").data, DwordBytes(49));
    EXPECT_EQ(ReadFile(TempRegistry::File()), before);
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  const std::string after = ReadFile(TempRegistry::File());
  EXPECT_NE(after.find("v49"), std::string::npos);
  // The key created in the nested batch arrives with the outer one's changes.
  EXPECT_NE(after.find("Batch\\Sub"), std::string::npos);
  // Forces a parse, so the next check reads what was written and not what was remembered.
  ReplaceFileByCopy();
  EXPECT_EQ(QueryValue(key, u"v7").data, DwordBytes(7));

  namespace fs = std::filesystem;
  fs::permissions(TempRegistry::File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    kinetra::RegistryWriteBatch batch;
    // Succeeds despite the read-only file because nothing is written yet; the refusal appears at
    // Commit.
    EXPECT_EQ(SetValue(key, u"Lost", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    EXPECT_EQ(batch.Commit(), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(ReadFile(TempRegistry::File()), after);
  // The failed commit also takes the change out of memory, where it could have been read a moment
  // ago.
  EXPECT_EQ(QueryValue(key, u"Lost").result, ERROR_FILE_NOT_FOUND);
  fs::permissions(TempRegistry::File(), fs::perms::owner_write, fs::perm_options::add);
  RegCloseKey(key);
}

// A file removed from under the registry reads as an empty registry, and the next change
// creates it again.
TEST(Registry, MissingFileIsAnEmptyRegistry) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Missing");
  ASSERT_EQ(SetValue(key, u"v", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
  std::filesystem::remove(TempRegistry::File());
  // The handle stays open, but its path does not exist in an empty registry, so it reads as
  // deleted.
  EXPECT_EQ(QueryValue(key, u"v").result, ERROR_KEY_DELETED);
  HKEY classes;
  // The classes root must open even with no file, although Software and Classes are stored nowhere
  // at that moment.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"", 0, KEY_READ, &classes), ERROR_SUCCESS);
  RegCloseKey(classes);
  RegCloseKey(key);
  // The old handle was closed first; creating the path again gives a new one and brings the file
  // back.
  key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Missing");
  ASSERT_EQ(SetValue(key, u"v", REG_DWORD, DwordBytes(2)), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(TempRegistry::File()));
  // The recreated file must also parse, not merely exist.
  ReplaceFileByCopy();
  EXPECT_EQ(QueryValue(key, u"v").data, DwordBytes(2));
  RegCloseKey(key);
}

}  // namespace
