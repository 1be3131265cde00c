#include "Kinetra/DSUtil/SysDevEnum.h"

#include <cwctype>
#include <locale>

#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Uuids.h"
#include "vcl/Consts.h"
#include "vcl/SysUtils.h"
#include "win32/Unicode.h"

namespace {

constexpr size_t kMaxFriendlyName = 255;

// text cut to at most max bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The text of a string value of the bag; false when it has none.
bool ReadText(IPropertyBag* bag, const char16_t* name, std::u16string* text) {
  VARIANT value;
  VariantInit(&value);
  const bool ok = SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR;
  if (ok) *text = value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
  VariantClear(&value);
  return ok;
}

TDeviceEntry EntryOf(IMoniker* moniker) {
  TDeviceEntry entry;
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) || !bag) return entry;
  std::u16string text;
  if (ReadText(bag.Get(), u"FriendlyName", &text))
    entry.FriendlyName = CutUtf8(kinetra::Utf16ToUtf8(text), kMaxFriendlyName);
  // A malformed identifier in one registration leaves that entry without a class.
  if (ReadText(bag.Get(), u"CLSID", &text) && !kinetra::GuidFromString(kinetra::Utf16ToUtf8(text), &entry.CLSID))
    entry.CLSID = GUID_NULL;
  return entry;
}

// A fresh enumeration of the category; null when it has nothing or cannot be made.
ComPtr<IEnumMoniker> Enumerate(REFGUID category) {
  ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_PPV_ARGS(&devices))) ||
      !devices)
    return nullptr;
  ComPtr<IEnumMoniker> monikers;
  if (devices->CreateClassEnumerator(category, &monikers, 0) != S_OK) return nullptr;
  return monikers;
}

void IndexCheck(size_t index, size_t count) {
  if (index >= count) throw EListError(Format(SListIndexError, static_cast<int64_t>(index)));
}

// Lower case of a code point by the user's locale (the C library's when the environment
// names none it knows).
char32_t Lower(char32_t c, const std::locale& locale) {
  return static_cast<char32_t>(std::tolower(static_cast<wchar_t>(c), locale));
}

// The next code point of text; a byte that does not start a valid sequence stands for
// itself (above the code point range, so it matches only the same byte).
char32_t Next(const std::string& text, size_t& pos) {
  const char32_t c = kinetra::DecodeUtf8(text, pos);
  if (c != kinetra::kInvalidCodePoint) return c;
  return 0x110000 + static_cast<unsigned char>(text[pos++]);
}

bool SameTextByLocale(const std::string& a, const std::string& b, const std::locale& locale) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = Next(a, i), y = Next(b, j);
    if (x != y && (x > 0x10FFFF || y > 0x10FFFF || Lower(x, locale) != Lower(y, locale))) return false;
  }
  return i == a.size() && j == b.size();
}

std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

}  // namespace

TSysDevEnum::TSysDevEnum() : FCategoryList(GetCat(CLSID_ActiveMovieCategories)) {}

TSysDevEnum::TSysDevEnum(REFGUID category) : TSysDevEnum() { SelectGUIDCategory(category); }

std::vector<TDeviceEntry> TSysDevEnum::GetCat(REFGUID category) {
  std::vector<TDeviceEntry> list;
  const ComPtr<IEnumMoniker> monikers = Enumerate(category);
  if (!monikers) return list;
  for (;;) {
    ComPtr<IMoniker> moniker;
    if (monikers->Next(1, &moniker, nullptr) != S_OK || !moniker) return list;
    // An entry whose bag cannot be read is kept (empty), so that positions stay those of
    // the enumeration.
    list.push_back(EntryOf(moniker.Get()));
  }
}

TDeviceEntry TSysDevEnum::GetCategory(int index) const {
  IndexCheck(static_cast<size_t>(index), FCategoryList.size());
  return FCategoryList[static_cast<size_t>(index)];
}

void TSysDevEnum::SelectGUIDCategory(REFGUID category) {
  FSelectedCategory = category;
  FFilterList = GetCat(category);
}

void TSysDevEnum::SelectIndexCategory(int index) { SelectGUIDCategory(GetCategory(index).CLSID); }

TDeviceEntry TSysDevEnum::GetFilter(int index) const {
  IndexCheck(static_cast<size_t>(index), FFilterList.size());
  return FFilterList[static_cast<size_t>(index)];
}

int TSysDevEnum::FilterIndexOfFriendlyName(const std::string& name) const {
  const std::locale locale = UserLocale();
  for (int i = GetCountFilters() - 1; i >= 0; --i)
    if (SameTextByLocale(name, FFilterList[static_cast<size_t>(i)].FriendlyName, locale)) return i;
  return -1;
}

ComPtr<IMoniker> TSysDevEnum::GetMoniker(int index) const {
  if (index < 0 || index >= GetCountFilters()) return nullptr;
  const ComPtr<IEnumMoniker> monikers = Enumerate(FSelectedCategory);
  if (!monikers || (index > 0 && monikers->Skip(static_cast<ULONG>(index)) != S_OK)) return nullptr;
  ComPtr<IMoniker> moniker;
  if (monikers->Next(1, &moniker, nullptr) != S_OK) return nullptr;
  return moniker;
}

ComPtr<IBaseFilter> TSysDevEnum::GetBaseFilter(int index) const {
  const ComPtr<IMoniker> moniker = GetMoniker(index);
  ComPtr<IBaseFilter> filter;
  if (moniker && FAILED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)))) filter = nullptr;
  return filter;
}

ComPtr<IBaseFilter> TSysDevEnum::GetBaseFilter(REFGUID filterClass) const {
  for (int i = 0; i < GetCountFilters(); ++i)
    if (FFilterList[static_cast<size_t>(i)].CLSID == filterClass) return GetBaseFilter(i);
  return nullptr;
}
