// BSTR, SAFEARRAY and VARIANT.
//
// BSTRs and arrays are task-allocator blocks so that leak checks on CoTaskMemLiveBlocks
// see them and failure injection reaches them. None of these functions keeps state.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "com/Com.h"

// --- BSTR ---------------------------------------------------------------------------

namespace {

// Longest BSTR in bytes: the prefix is 32 bits and the block must stay allocatable.
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

// Allocates prefix + byteLength bytes + a two-byte NUL; copies `bytes` when given, else zero.
BSTR AllocBstrBytes(const void* bytes, UINT byteLength) {
  // The limit also keeps the sum below in range: prefix, text and terminator are added as size_t,
  // so even the longest length cannot wrap.
  if (byteLength > kMaxBstrBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof(uint32_t) + size_t{byteLength} + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const uint32_t prefix = byteLength;
  std::memcpy(block, &prefix, sizeof prefix);
  uint8_t* text = block + sizeof(uint32_t);
  // A null source is allowed and yields zeroed text of the requested length, which lets a caller
  // allocate first and fill in later.
  if (bytes)
    std::memcpy(text, bytes, byteLength);
  else
    std::memset(text, 0, byteLength);
  // The terminator is written as two single bytes because byteLength may be odd, and then a 16-bit
  // store here would be misaligned.
  text[byteLength] = 0;
  text[byteLength + 1] = 0;
  return reinterpret_cast<BSTR>(text);
}

size_t OleStrLen(LPCOLESTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

// Null gives null, while an empty string gives a real block with length 0. The text ends at its
// first NUL; use SysAllocStringLen to keep embedded ones.
BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  const size_t n = OleStrLen(text);
  // Dividing the limit instead of multiplying n keeps the test itself from overflowing. It allows
  // 0x7FFFFFF0 / 2 = 0x3FFFFFF8 characters.
  if (n > kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBstrBytes(text, static_cast<UINT>(n * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  // Must come before the multiplication, which is done in UINT: a length of 0x80000000 doubled
  // would wrap to 0 and produce a tiny block.
  if (length > kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBstrBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

// The length is taken as it is, odd values included. For 5 bytes SysStringByteLen reports 5 and
// SysStringLen reports 2.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocBstrBytes(bytes, length); }

void SysFreeString(BSTR s) {
  // The allocator knows the block by the address of its prefix, four bytes before the text, so a
  // BSTR must not be passed to CoTaskMemFree directly.
  if (s) CoTaskMemFree(reinterpret_cast<uint8_t*>(s) - sizeof(uint32_t));
}

UINT SysStringByteLen(BSTR s) {
  // Null counts as length 0, so callers can treat a null BSTR and an empty one alike.
  if (!s) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const uint8_t*>(s) - sizeof(uint32_t), sizeof prefix);
  return prefix;
}

UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

// --- SAFEARRAY ----------------------------------------------------------------------

namespace {

// The array's element type sits in front of the descriptor; the data follows it.
struct ArrayBlock {
  // Kept outside SAFEARRAY because the public descriptor has no field for it. BlockOf steps back
  // from the descriptor to reach it, so it works only on arrays made by SafeArrayCreateVector.
  VARTYPE vt;
  SAFEARRAY sa;
};

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// Size of a fixed-size element type, 0 for types this subset does not store.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
      return 8;
    default:
      return 0;
  }
}

ArrayBlock* BlockOf(SAFEARRAY* psa) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<uint8_t*>(psa) - offsetof(ArrayBlock, sa));
}

// Size of the header rounded up to the strictest alignment, so that elements of each supported
// type are aligned. A 40-byte header with 16-byte alignment gives (40 + 15) / 16 * 16 = 48.
constexpr size_t kDataOffset = (sizeof(ArrayBlock) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                               alignof(std::max_align_t);

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (dims != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const ULONG size = ElementSize(vt);
  if (size == 0) return nullptr;
  // Widened before multiplying, since elements * size in 32 bits would wrap for large counts. Zero
  // elements are fine: the block still holds the header, so the result is not null.
  const size_t bytes = size_t{elements} * size;
  void* mem = CoTaskMemAlloc(kDataOffset + bytes);
  if (!mem) return nullptr;
  auto* block = new (mem) ArrayBlock{};
  block->vt = vt;
  SAFEARRAY& sa = block->sa;
  sa.cDims = 1;
  sa.fFeatures = FADF_HAVEVARTYPE;
  sa.cbElements = size;
  sa.cLocks = 0;
  sa.pvData = static_cast<uint8_t*>(mem) + kDataOffset;
  sa.rgsabound[0] = SAFEARRAYBOUND{elements, lowerBound};
  std::memset(sa.pvData, 0, bytes);
  return &sa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Someone still holds the data pointer from SafeArrayAccessData, so the block must stay. The
  // caller keeps ownership and has to try again after unlocking.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  CoTaskMemFree(BlockOf(psa));
  return S_OK;
}

// Each successful call needs one matching SafeArrayUnaccessData, or the array can never be
// destroyed. The count is a plain increment, so threads sharing an array must synchronise
// themselves.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  ++psa->cLocks;
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Refusing the unmatched call keeps the unsigned count from wrapping to a huge value that would
  // lock the array for good.
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  // Dimensions are numbered from 1, and these arrays have just one.
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// The upper bound is inclusive: lower bound 0 with 4 elements gives 3. An empty array gives one
// less than its lower bound, so 0 becomes -1 and a loop from lower to upper runs zero times. The
// sum is done in 64 bits because LONG plus ULONG would be computed as unsigned.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<int64_t>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Copying a null array succeeds with a null result, so S_OK does not promise an array.
  if (!psa) return S_OK;
  // The copy gets a fresh descriptor with a lock count of 0, even when the source is locked at the
  // moment.
  SAFEARRAY* copy = SafeArrayCreateVector(BlockOf(psa)->vt, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy->pvData, psa->pvData, size_t{psa->cbElements} * psa->rgsabound[0].cElements);
  *out = copy;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  *vt = BlockOf(psa)->vt;
  return S_OK;
}

// --- VARIANT ------------------------------------------------------------------------

namespace {

bool IsScalarType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// Types a variant may hold in this subset (by value, as array or by reference).
bool IsKnownType(VARTYPE vt) {
  // A by-reference value is accepted whatever it points at, because clearing and copying treat the
  // pointer as plain bits and never follow it.
  if (vt & VT_BYREF) return true;
  if (vt & VT_ARRAY) return ElementSize(static_cast<VARTYPE>(vt & ~VT_ARRAY)) != 0;
  return IsScalarType(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (!v) return;
  // Clears the whole structure, not just vt, so that the reserved words and the widest union
  // member hold no leftovers.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// The old content is not read by VariantInit but is by this function: v must have been
// initialised, otherwise a random vt could free a random pointer.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      // A locked array stops the clear here, before the reset below, so v still owns the array and
      // stays valid.
      if (HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN) {
      if (v->punkVal) v->punkVal->Release();
    } else if (v->vt == VT_DISPATCH) {
      if (v->pdispVal) v->pdispVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Without this test the clear below would destroy the source before it is copied.
  if (dest == src) return S_OK;
  // Checked before dest is cleared, so an unsupported source leaves dest as it was. A failure
  // further down finds dest already VT_EMPTY.
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;
  // The bitwise copy is complete for scalars and by-reference values. For owned content it shares
  // the source's pointer, so the branches below replace that pointer with a duplicate or add a
  // reference before dest receives it.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      if (HRESULT hr = SafeArrayCopy(src->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      // Copying by byte length preserves embedded NULs and an odd trailing byte, which
      // SysAllocString would lose.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal), SysStringByteLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
      src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
      src->pdispVal->AddRef();
    }
  }
  *dest = copy;
  return S_OK;
}

namespace {

// A scalar value on its way between two variant types.
struct Number {
  enum Kind { kSigned, kUnsigned, kReal } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// Reads every integer type except VT_UI8 as signed, since their ranges all fit int64_t. Returns
// false for types without a numeric value, such as VT_NULL, VT_ERROR, text and interfaces, and
// callers turn that into DISP_E_TYPEMISMATCH.
bool ReadNumber(const VARIANT& v, Number* n) {
  switch (v.vt) {
    case VT_EMPTY: *n = {Number::kSigned, 0}; return true;
    // The cast fixes the sign whatever the signedness of CHAR is: the byte 0xFF reads as -1.
    case VT_I1: *n = {Number::kSigned, static_cast<int8_t>(v.cVal)}; return true;
    case VT_UI1: *n = {Number::kSigned, v.bVal}; return true;
    case VT_I2: *n = {Number::kSigned, v.iVal}; return true;
    case VT_UI2: *n = {Number::kSigned, v.uiVal}; return true;
    case VT_I4: *n = {Number::kSigned, v.lVal}; return true;
    case VT_INT: *n = {Number::kSigned, v.intVal}; return true;
    case VT_UI4: *n = {Number::kSigned, v.ulVal}; return true;
    case VT_UINT: *n = {Number::kSigned, v.uintVal}; return true;
    case VT_I8: *n = {Number::kSigned, v.llVal}; return true;
    case VT_UI8: *n = {Number::kUnsigned, 0, v.ullVal}; return true;
    case VT_R4: *n = {Number::kReal, 0, 0, v.fltVal}; return true;
    case VT_R8: *n = {Number::kReal, 0, 0, v.dblVal}; return true;
    // Any non-zero boolVal becomes -1, so True converts to VT_I4 as -1, not 1.
    case VT_BOOL: *n = {Number::kSigned, v.boolVal ? -1 : 0}; return true;
    default: return false;
  }
}

std::string ToAscii(BSTR s) {
  std::string out;
  const UINT n = SysStringLen(s);
  out.reserve(n);
  // Characters outside ASCII become 0x7F, which is in no number or boolean word, so such text
  // fails to convert instead of being mistaken for a digit.
  for (UINT i = 0; i < n; ++i) out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '\x7F');
  return out;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// Text to number in the invariant form: optional sign, digits, fraction and exponent,
// surrounding blanks allowed. Integers keep their full 64-bit precision.
HRESULT ParseNumber(BSTR text, Number* n) {
  std::string s = ToAscii(text);
  const size_t first = s.find_first_not_of(" \t");
  // Empty, null or blank text is not a number, unlike VT_EMPTY, which converts to zero.
  if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
  s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
  const char* c = s.c_str();
  char* end = nullptr;
  // The strto functions set errno on a range error but do not reset it, so an old ERANGE would
  // otherwise be reported as an overflow.
  errno = 0;
  if (s.find_first_of(".eE") == std::string::npos) {
    // The character check comes first because strtoll and strtoull skip other leading white space
    // and stop quietly at foreign characters.
    if (s.find_first_not_of("+-0123456789") != std::string::npos) return DISP_E_TYPEMISMATCH;
    // Negative text must go to strtoll: strtoull accepts a minus sign and wraps the value. Other
    // text uses strtoull to reach the full VT_UI8 range, and turns unsigned only above the int64_t
    // maximum.
    if (s[0] == '-') {
      const long long i = std::strtoll(c, &end, 10);
      *n = {Number::kSigned, i};
    } else {
      const unsigned long long u = std::strtoull(c, &end, 10);
      *n = u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())
               ? Number{Number::kSigned, static_cast<int64_t>(u)}
               : Number{Number::kUnsigned, 0, u};
    }
    // Catches misplaced signs such as "1-2", where parsing stops after the 1, and a lone "-",
    // where nothing is parsed.
    if (end != c + s.size()) return DISP_E_TYPEMISMATCH;
    return errno == ERANGE ? DISP_E_OVERFLOW : S_OK;
  }
  // Keeps out forms strtod would accept, such as "inf", "nan" and hexadecimal numbers.
  if (s.find_first_not_of("+-0123456789.eE") != std::string::npos) return DISP_E_TYPEMISMATCH;
  const double d = std::strtod(c, &end);
  if (end != c + s.size()) return DISP_E_TYPEMISMATCH;
  // ERANGE can also mean a result too close to zero. That is accepted as it comes; only an
  // infinite result is an overflow.
  if (errno == ERANGE && std::isinf(d)) return DISP_E_OVERFLOW;
  *n = {Number::kReal, 0, 0, d};
  return S_OK;
}

template <class T>
HRESULT ToInteger(const Number& n, T* out) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::kSigned:
      // Signed and unsigned targets need separate tests: in a mixed comparison a negative n.i
      // would turn into a large unsigned number and could pass or fail wrongly.
      if constexpr (std::is_signed_v<T>) {
        if (n.i < static_cast<int64_t>(L::min()) || n.i > static_cast<int64_t>(L::max())) return DISP_E_OVERFLOW;
      } else {
        if (n.i < 0 || static_cast<uint64_t>(n.i) > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
      }
      *out = static_cast<T>(n.i);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
      *out = static_cast<T>(n.u);
      return S_OK;
    case Number::kReal: {
      // Halves go to the even neighbour (the default rounding mode).
      const double r = std::nearbyint(n.d);
      // max + 1 is a power of two, exact as a double, so `r < upper` is the precise test.
      const double lower = static_cast<double>(L::min());
      // For VT_UI1 upper is 256: 255.4 rounds to 255 and fits, while 255.5 rounds to 256 and
      // overflows.
      const double upper = static_cast<double>(L::max()) + 1.0;
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. Casting an out-of-range double to an integer would be undefined.
      if (!(r >= lower && r < upper)) return DISP_E_OVERFLOW;
      *out = static_cast<T>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kSigned: return static_cast<double>(n.i);
    case Number::kUnsigned: return static_cast<double>(n.u);
    case Number::kReal: return n.d;
  }
  return 0;
}

bool IsZero(const Number& n) {
  switch (n.kind) {
    case Number::kSigned: return n.i == 0;
    case Number::kUnsigned: return n.u == 0;
    case Number::kReal: return n.d == 0;
  }
  return true;
}

// Widens byte by byte, which is right only for ASCII. An empty string still gives an allocated
// BSTR, so a null result means the allocation failed.
BSTR BstrFromAscii(const std::string& s) {
  std::u16string w(s.begin(), s.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

HRESULT NumberToText(const VARIANT& src, USHORT flags, BSTR* out) {
  std::string text;
  if (src.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
    text = src.boolVal ? "True" : "False";
  } else if (src.vt == VT_EMPTY) {
  } else {
    Number n;
    if (!ReadNumber(src, &n)) return DISP_E_TYPEMISMATCH;
    char buf[64];
    switch (n.kind) {
      case Number::kSigned: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.i)); break;
      case Number::kUnsigned: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.u)); break;
      // The digit counts hide binary noise: the float 0.1 widened to double is 0.10000000149...,
      // and seven digits print it as 0.1.
      case Number::kReal: std::snprintf(buf, sizeof buf, src.vt == VT_R4 ? "%.7G" : "%.15G", n.d); break;
    }
    text = buf;
  }
  *out = BstrFromAscii(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Converts a scalar or text value into `out` of type vt (vt is scalar, not VT_NULL).
HRESULT ConvertScalar(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  Number n;
  if (src.vt == VT_BSTR) {
    // The words are tried first for a boolean target only. Other text goes on to the number
    // parser, so "2" becomes True and "yes" is a type mismatch.
    if (vt == VT_BOOL) {
      const std::string s = ToAscii(src.bstrVal);
      if (EqualsNoCase(s, "true") || EqualsNoCase(s, "#true#")) {
        out->boolVal = VARIANT_TRUE;
        return S_OK;
      }
      if (EqualsNoCase(s, "false") || EqualsNoCase(s, "#false#")) {
        out->boolVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    if (HRESULT hr = ParseNumber(src.bstrVal, &n); FAILED(hr)) return hr;
  } else if (!ReadNumber(src, &n)) {
    return DISP_E_TYPEMISMATCH;
  }
  switch (vt) {
    case VT_EMPTY: return S_OK;
    // Goes through int8_t so that the range is -128 to 127 whatever the signedness of CHAR.
    case VT_I1: {
      int8_t v = 0;
      HRESULT hr = ToInteger(n, &v);
      out->cVal = static_cast<CHAR>(v);
      return hr;
    }
    case VT_UI1: return ToInteger(n, &out->bVal);
    case VT_I2: return ToInteger(n, &out->iVal);
    case VT_UI2: return ToInteger(n, &out->uiVal);
    case VT_I4: return ToInteger(n, &out->lVal);
    case VT_INT: return ToInteger(n, &out->intVal);
    case VT_UI4: return ToInteger(n, &out->ulVal);
    case VT_UINT: return ToInteger(n, &out->uintVal);
    case VT_I8: return ToInteger(n, &out->llVal);
    case VT_UI8: return ToInteger(n, &out->ullVal);
    case VT_R4: {
      const double d = ToDouble(n);
      // A finite value such as 1E39 must not silently become infinity, but an infinity or NaN
      // already in the source passes through.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8: out->dblVal = ToDouble(n); return S_OK;
    // Tests the unrounded value, so 0.4 is True although it converts to the integer 0.
    case VT_BOOL: out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsKnownType(src->vt) || !IsKnownType(vt)) return DISP_E_BADVARTYPE;
  // The result is built here and reaches dest only at the end. On the failing paths before that it
  // owns nothing, so they can return without cleaning up.
  VARIANT result;
  VariantInit(&result);
  if (src->vt == vt) {
    if (HRESULT hr = VariantCopy(&result, src); FAILED(hr)) return hr;
  } else if ((src->vt | vt) & (VT_ARRAY | VT_BYREF)) {
    // Arrays and by-reference values convert only to their own exact type; a reference is not
    // followed to the value behind it.
    return DISP_E_TYPEMISMATCH;
  } else if (vt == VT_EMPTY) {
  } else if (src->vt == VT_NULL || vt == VT_NULL || src->vt == VT_ERROR || vt == VT_ERROR) {
    return DISP_E_TYPEMISMATCH;
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (src->vt != VT_UNKNOWN && src->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    // A null interface skips the query and converts to a null pointer of the new type.
    IUnknown* unk = src->vt == VT_UNKNOWN ? src->punkVal : src->pdispVal;
    if (unk) {
      void* p = nullptr;
      // A successful query returns a reference that result takes over, so there is no extra
      // AddRef. A missing IDispatch is reported as a type mismatch, other failures as they are.
      if (HRESULT hr = unk->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p); FAILED(hr))
        return vt == VT_DISPATCH && hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
      if (vt == VT_UNKNOWN)
        result.punkVal = static_cast<IUnknown*>(p);
      else
        result.pdispVal = static_cast<IDispatch*>(p);
    }
  } else if (vt == VT_BSTR) {
    if (HRESULT hr = NumberToText(*src, flags, &result.bstrVal); FAILED(hr)) return hr;
  } else {
    if (HRESULT hr = ConvertScalar(*src, vt, &result); FAILED(hr)) return hr;
  }
  result.vt = vt;
  // Computed first so that dest may be src.
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
    // dest can refuse, for example when it holds a locked array. The finished result would then
    // leak without this clear.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}
