/*
 * Exercises strings, safe arrays and variants: who owns the memory, which conversions succeed and
 * what is left behind after a failure. The fixture records the live task blocks before each test
 * and compares them afterwards, so a test must free whatever it makes, and a runtime function that
 * forgets an old value shows up as a leak. Small builders supply number and boolean variants,
 * which own no memory, to the conversion tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "com/Com.h"
#include "com/ComObject.h"

namespace {

// Leak check on task blocks: BSTRs and arrays are task blocks too.
struct Variants : ::testing::Test {
  void SetUp() override { before = CoTaskMemLiveBlocks(); }
  void TearDown() override {
    // Clearing comes first so that an injected failure that was never used up cannot reach the
    // next test.
    CoTaskMemFailClear();
    EXPECT_EQ(CoTaskMemLiveBlocks(), before) << "task blocks leaked";
  }
  size_t before = 0;
};

// Takes the length stored with the string instead of searching for a terminator, so embedded NULs
// survive.
std::u16string Text(BSTR s) { return std::u16string(s, SysStringLen(s)); }

TEST_F(Variants, BstrCarriesItsLengthAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // Three characters of two bytes each; the terminator is in neither length.
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 1);
  SysFreeString(s);

  // Embedded NULs are part of the string; a null source gives zeroed characters.
  BSTR e = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(Text(e), std::u16string(u"a\0b", 3));
  SysFreeString(e);
  BSTR z = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(Text(z), std::u16string(2, u'\0'));
  SysFreeString(z);
  // A byte length may be odd. Three bytes hold one whole character, so the character length rounds
  // down to 1. The comparison of four bytes below includes the terminating NUL.
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "xyz", 4), 0) << "bytes then a NUL";
  SysFreeString(odd);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST_F(Variants, BstrAllocationFailsCleanly) {
  CoTaskMemFailAfter(0);
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
  // The injected failure was used up by the call above, so this one fails on size alone:
  // 0xFFFFFFFF characters need almost twice as many bytes as 32 bits can count.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr) << "beyond the 32-bit byte length";
}

TEST_F(Variants, SafeArrayVectorOfBytes) {
  // The arguments are the lower bound and the element count, so five elements from 0 end at index
  // 4. Dimensions are numbered from 1, which makes dimension 2 a bad index here.
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a), 1u);
  LONG lo = -1, hi = -1;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::memcpy(data, "hello", 5);
  // The refused destroy leaves the array intact, and it is used again below. The first unaccess
  // drops the only lock, so the second has nothing to undo and reports E_UNEXPECTED.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED) << "locked while accessed";
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  // The source is destroyed before the copy is read, which shows that the copy has its own data.
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  ASSERT_EQ(SafeArrayAccessData(copy, &data), S_OK);
  EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  // The upper bound is lower bound plus count minus one, so an empty vector starting at 1 ends at
  // 0.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 1, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &hi), S_OK);
  EXPECT_EQ(hi, 0);
  SafeArrayDestroy(empty);
}

// String elements, a second dimension and a failed allocation all give the same null result, so a
// caller cannot tell them apart.
TEST_F(Variants, SafeArrayRefusesWhatItCannotHold) {
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr);
  CoTaskMemFailAfter(0);
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0, 4), nullptr);
}

// A counted object to watch the references that variants take and drop.
struct Counted : kinetra::ComObject<IDispatch> {
  // The counter belongs to the test and must outlive the object, whose destructor writes to it.
  explicit Counted(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  std::atomic<int>* alive_;
};

TEST_F(Variants, ClearAndCopyOwnWhatTheyHold) {
  std::atomic<int> alive{0};
  VARIANT v, w;
  VariantInit(&v);
  VariantInit(&w);
  v.vt = VT_UNKNOWN;
  v.punkVal = new Counted(&alive);  // the variant adopts the initial reference
  // Both variants point at the same object, with one reference each. Clearing v drops one and
  // leaves the object to w.
  ASSERT_EQ(VariantCopy(&w, &v), S_OK);
  EXPECT_EQ(w.punkVal, v.punkVal);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(alive, 1) << "the copy still holds a reference";

  // Converting to VT_DISPATCH queries the interface; copying over w releases its object.
  VARIANT d;
  VariantInit(&d);
  // This adds a reference held by d. When w is overwritten below, the object therefore survives,
  // and clearing d destroys it.
  ASSERT_EQ(VariantChangeType(&d, &w, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(d.vt, VT_DISPATCH);
  EXPECT_NE(d.pdispVal, nullptr);
  // VariantClear left v empty, so setting its fields by hand loses nothing.
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(VariantCopy(&w, &v), S_OK);
  EXPECT_EQ(w.vt, VT_BSTR);
  EXPECT_NE(w.bstrVal, v.bstrVal) << "a deep copy";
  EXPECT_EQ(Text(w.bstrVal), u"text");
  EXPECT_EQ(alive, 1);
  VariantClear(&d);
  EXPECT_EQ(alive, 0);

  v.vt = VT_ARRAY | VT_UI1;
  // The string is freed by hand because bstrVal and parray share storage: the next assignment
  // overwrites the pointer, and the type no longer says string.
  SysFreeString(v.bstrVal);
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_EQ(VariantCopy(&w, &v), S_OK);
  EXPECT_NE(w.parray, v.parray);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(VariantClear(&w), S_OK);

  // Neither variant owns anything at this point, so being refused by VariantClear leaks nothing.
  v.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&w, &v), DISP_E_BADVARTYPE);
}

TEST_F(Variants, CopyFailureLeavesDestinationEmpty) {
  VARIANT v, w;
  VariantInit(&v);
  VariantInit(&w);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"abc");
  w.vt = VT_I4;
  w.lVal = 5;
  // The only allocation in the copy is the string. The old value 5 is already gone when it fails,
  // so w ends up empty and does not keep its number.
  CoTaskMemFailAfter(0);
  EXPECT_EQ(VariantCopy(&w, &v), E_OUTOFMEMORY);
  EXPECT_EQ(w.vt, VT_EMPTY);
  VariantClear(&v);
}

VARIANT I4(LONG x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}
VARIANT R8(double x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = x;
  return v;
}
VARIANT Bool(bool x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, which is why a true boolean converts to the number -1 in the tests
  // below.
  v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

TEST_F(Variants, ChangeTypeBetweenNumbers) {
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The range is
  // checked on the rounded value, so 2147483647.4 still fits VT_I4 while 2147483648.0 overflows.
  // Negative numbers do not wrap into unsigned types, and any nonzero number becomes VARIANT_TRUE.
  struct Case {
    VARIANT src;
    VARTYPE vt;
    HRESULT hr;
    int64_t value;  // read back as I8
  } cases[] = {
      {I4(300), VT_UI1, DISP_E_OVERFLOW, 0},
      {I4(255), VT_UI1, S_OK, 255},
      {I4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
      {I4(-1), VT_I2, S_OK, -1},
      {R8(2.5), VT_I4, S_OK, 2},
      {R8(3.5), VT_I4, S_OK, 4},
      {R8(-2.5), VT_I4, S_OK, -2},
      {R8(2147483647.4), VT_I4, S_OK, 2147483647},
      {R8(2147483648.0), VT_I4, DISP_E_OVERFLOW, 0},
      {R8(9.3e18), VT_I8, DISP_E_OVERFLOW, 0},
      {R8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
      {Bool(true), VT_I4, S_OK, -1},
      {I4(7), VT_BOOL, S_OK, VARIANT_TRUE},
      {I4(0), VT_BOOL, S_OK, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &c.src, 0, c.vt);
    EXPECT_EQ(hr, c.hr) << "to vt " << c.vt;
    if (FAILED(hr)) {
      EXPECT_EQ(out.vt, VT_EMPTY) << "untouched on failure";
      continue;
    }
    EXPECT_EQ(out.vt, c.vt);
    VARIANT wide;
    VariantInit(&wide);
    // Widening to 64 bits lets one expected field serve all the target types; a boolean reads back
    // as -1 or 0.
    ASSERT_EQ(VariantChangeType(&wide, &out, 0, VT_I8), S_OK);
    EXPECT_EQ(wide.llVal, c.value) << "to vt " << c.vt;
  }
}

TEST_F(Variants, ChangeTypeToAndFromText) {
  VARIANT out;
  VariantInit(&out);
  VARIANT src = I4(-42);
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(out.bstrVal), u"-42");
  // Replacing src is harmless because it owns no memory. The string in out is freed by the next
  // conversion into it, or the fixture would report a leak.
  src = R8(0.25);
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(out.bstrVal), u"0.25");
  src = Bool(true);
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(out.bstrVal), u"-1");
  // The flag turns the boolean into a word; without it the text is the number -1, as above.
  ASSERT_EQ(VariantChangeType(&out, &src, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(Text(out.bstrVal), u"True");

  // In place: the text is converted and freed.
  ASSERT_EQ(VariantClear(&out), S_OK);
  out.vt = VT_BSTR;
  out.bstrVal = SysAllocString(u" 18446744073709551615 ");
  // Source and destination are the same variant, so the text must be read before it is replaced.
  // The value is the largest that 64 unsigned bits hold, and the spaces around it are accepted.
  ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_UI8), S_OK);
  EXPECT_EQ(out.ullVal, 18446744073709551615ull);

  // Text that is a number but too large for the target overflows, as "70000" does for VT_I2. Text
  // that is not entirely a plain decimal number is a type mismatch: empty text, trailing letters,
  // a doubled sign, "nan" and a hexadecimal prefix. An exponent is accepted even for an integer
  // target.
  struct TextCase {
    const char16_t* text;
    VARTYPE vt;
    HRESULT hr;
  } cases[] = {
      {u"12", VT_I2, S_OK},         {u"1e3", VT_I4, S_OK},         {u"-0.5", VT_R8, S_OK},
      {u"true", VT_BOOL, S_OK},     {u"70000", VT_I2, DISP_E_OVERFLOW},
      {u"99999999999999999999", VT_I8, DISP_E_OVERFLOW},          {u"1e999", VT_R8, DISP_E_OVERFLOW},
      {u"", VT_I4, DISP_E_TYPEMISMATCH},                          {u"12abc", VT_I4, DISP_E_TYPEMISMATCH},
      {u"--1", VT_I4, DISP_E_TYPEMISMATCH},                       {u"nan", VT_R8, DISP_E_TYPEMISMATCH},
      {u"0x10", VT_I4, DISP_E_TYPEMISMATCH},                      {u"\u00e91", VT_I4, DISP_E_TYPEMISMATCH},
  };
  for (const TextCase& c : cases) {
    VARIANT s;
    VariantInit(&s);
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocString(c.text);
    VARIANT r;
    VariantInit(&r);
    // Each character is narrowed to a byte here, only to label a failure.
    EXPECT_EQ(VariantChangeType(&r, &s, 0, c.vt), c.hr) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    VariantClear(&r);
    VariantClear(&s);
  }
}

TEST_F(Variants, ChangeTypeWithoutAConversion) {
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  // The destination starts with a value so that the test can see whether a failed conversion
  // disturbs it.
  VARIANT out = I4(3);
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out.vt, VT_I4) << "untouched on failure";
  VARIANT src = I4(3);
  EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_ARRAY | VT_UI1), DISP_E_TYPEMISMATCH);
  // An unknown type code has its own error, distinct from the mismatch given for a known type that
  // the number cannot become.
  EXPECT_EQ(VariantChangeType(&out, &src, 0, 0x0FFF), DISP_E_BADVARTYPE);
  VARIANT empty;
  VariantInit(&empty);
  // An empty variant converts to text of length zero, unlike VT_NULL, which was refused a
  // conversion above.
  ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BSTR), S_OK);
  EXPECT_EQ(SysStringLen(out.bstrVal), 0u);
  VariantClear(&out);
}

}  // namespace
