// The registry's in-memory tree and its file format. Used by the registry functions (which
// serialise all access under their own lock) and by tests and the file parser's fuzzer;
// the types here are not thread-safe by themselves.
//
// File format (UTF-8 text, one item per line):
//
//   KINETRA-REGISTRY 1
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{...}] 134000000000000000
//   @=sz:"Video Renderer"
//   "ThreadingModel"=sz:"Both"
//   "Merit"=dword:0x00200000
//   "FilterData"=hex:0200000000002000
//   "Paths"=multi_sz:"a","b"
//   "Big"=qword:0x0000000100000000
//   "Odd"=hex(1):4100
//   END
//
// A key line names the key's full path from its root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
// or HKEY_USERS) and its last write time in 100 ns units since 1601; a parent's line comes
// before its children's, and a key whose line is missing is created on the way. The value
// lines that follow belong to that key: `@` is the default (unnamed) value, other names
// are quoted. Data is written in the readable form of its type when the bytes have that
// form exactly (sz/expand_sz: one NUL-terminated UTF-16 string; multi_sz: NUL-terminated
// strings followed by a NUL; dword/qword: 4/8 bytes, little-endian), otherwise as
// `hex(type):` with the raw bytes; REG_BINARY is `hex:`. In names and strings the
// characters below U+0020, U+007F, '%' and '"' (in key names also '[', ']' and '\') are
// written as %XX (their code in hex) and a lone UTF-16 surrogate as %uXXXX; everything else
// is literal UTF-8.
// Empty lines and lines starting with ';' are ignored. The END line marks a complete file:
// a file without it is truncated and refused. Keys nest at most kMaxKeyDepth levels below
// their root; a deeper key line is refused as damage.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win32/Registry.h"

namespace kinetra::registry {

// The case folding of key and value names: letters of ASCII, Latin-1, Greek and Cyrillic
// compare equal to their upper-case forms.
char16_t FoldCase(char16_t c);
std::u16string FoldCase(std::u16string_view name);

struct Value {
  std::u16string name;  // as first written
  std::u16string folded;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The deepest a key may lie below its root (a root's subkey is at depth 1). Bounds what one
// path, and a file's key lines, can make the writer produce.
inline constexpr size_t kMaxKeyDepth = 512;

// A key: its name (case as first written), subkeys kept sorted by folded name, values kept
// in creation order.
class Key {
 public:
  explicit Key(std::u16string name);
  // Frees the subtree without recursion, so that no depth can exhaust the stack.
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::u16string& Name() const { return name_; }
  const std::u16string& Folded() const { return folded_; }

  // 100 ns units since 1601-01-01 (FILETIME).
  uint64_t lastWrite = 0;

  const std::vector<std::unique_ptr<Key>>& Subkeys() const { return subkeys_; }
  Key* FindSubkey(std::u16string_view folded) const;
  // The subkey must not exist yet.
  Key* AddSubkey(std::u16string name);
  std::unique_ptr<Key> RemoveSubkey(std::u16string_view folded);
  void ClearSubkeys() { subkeys_.clear(); }

  const std::vector<Value>& Values() const { return values_; }
  const Value* FindValue(std::u16string_view folded) const;
  // Adds or replaces a value (keeping its position and the case of its name); false when the
  // value already held exactly this type and data.
  bool SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::u16string_view folded);
  void ClearValues();

 private:
  std::u16string name_;
  std::u16string folded_;
  std::vector<std::unique_ptr<Key>> subkeys_;
  std::vector<Value> values_;
  std::unordered_map<std::u16string, size_t> valueIndex_;  // folded name -> index in values_
};

enum class Root { LocalMachine, CurrentUser, Users };
inline constexpr size_t kRootCount = 3;
std::u16string_view RootName(Root root);

struct Tree {
  Tree();
  Key& RootKey(Root root) { return *roots[static_cast<size_t>(root)]; }
  std::array<std::unique_ptr<Key>, kRootCount> roots;
};

std::string FormatFile(const Tree& tree);

struct ParseError {
  size_t line = 0;  // 1-based; past the last line for a truncated file
  std::string reason;
};
// Parses a whole file into tree (which must be fresh); false with the reason for a damaged or
// truncated file.
bool ParseFile(std::string_view text, Tree& tree, ParseError* error);

}  // namespace kinetra::registry
