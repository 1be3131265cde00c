/*
 * Holds registry keys and values in memory and converts the whole tree to text and back. Lookups
 * work on folded names: subkeys sit in a vector sorted by folded name, values in a vector in
 * creation order with a hash index beside it. FormatFile walks each root and writes key lines
 * followed by their value lines; ParseFile reads the lines in order, and each key line selects the
 * key that the value lines after it fill. Writer and parser must change together, because the
 * parser refuses text that does not match the expected form.
 */
#include "win32/RegistryTree.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "win32/Unicode.h"

namespace kinetra::registry {

// Maps one unit to one unit, so a folded name is as long as the original, and surrogates pass
// through unchanged. Units outside the listed ranges compare only equal to themselves.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // 0xF7 is the division sign, which sits among the letters but has no upper-case form.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);  // Latin-1
  // The capital of U+00FF lies outside Latin-1, so the fixed offset of 0x20 does not apply.
  if (c == 0xFF) return 0x178;
  // Final sigma (0x3C2) is left alone: 0x20 below it there is no assigned letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);  // Greek
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);                // Cyrillic
  // This Cyrillic block lies 0x50 above its capitals, for example 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

std::u16string FoldCase(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = FoldCase(c);
  return out;
}

// folded_ is computed from name_, not from the moved-from parameter, which works because name_ is
// declared first and so is initialised first.
Key::Key(std::u16string name) : name_(std::move(name)), folded_(FoldCase(name_)) {}

Key::~Key() {
  // Subkeys are moved onto a work list and emptied before they are destroyed, so each
  // destructor call frees a key without children.
  std::vector<std::unique_ptr<Key>> pending = std::move(subkeys_);
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : key->subkeys_) pending.push_back(std::move(sub));
    key->subkeys_.clear();
  }
}

namespace {
// Finds the first subkey whose folded name is not less than the given one, comparing by UTF-16
// unit. It is both the lookup position and the insertion point that keeps the vector sorted. The
// template serves const and non-const vectors.
template <class Keys>
auto LowerBound(Keys& keys, std::u16string_view folded) {
  return std::lower_bound(keys.begin(), keys.end(), folded,
                          [](const std::unique_ptr<Key>& k, std::u16string_view f) { return std::u16string_view(k->Folded()).compare(f) < 0; });
}
}  // namespace

// The argument must already be folded. The returned pointer survives later insertions and removals
// of siblings, since the vector moves only the owning pointers and not the keys.
Key* Key::FindSubkey(std::u16string_view folded) const {
  auto it = LowerBound(subkeys_, folded);
  return it != subkeys_.end() && (*it)->Folded() == folded ? it->get() : nullptr;
}

// Does not look for an existing key of that name; a second one would be inserted before the first
// and hide it from FindSubkey.
Key* Key::AddSubkey(std::u16string name) {
  auto key = std::make_unique<Key>(std::move(name));
  auto it = LowerBound(subkeys_, key->Folded());
  return subkeys_.insert(it, std::move(key))->get();
}

// Hands the detached key with its whole subtree to the caller, or null when there is no such
// subkey.
std::unique_ptr<Key> Key::RemoveSubkey(std::u16string_view folded) {
  auto it = LowerBound(subkeys_, folded);
  if (it == subkeys_.end() || (*it)->Folded() != folded) return nullptr;
  // Ownership is taken before the erase, which would otherwise destroy the subtree.
  std::unique_ptr<Key> removed = std::move(*it);
  subkeys_.erase(it);
  return removed;
}

// The pointer refers into values_, so adding or removing a value of this key can invalidate it.
const Value* Key::FindValue(std::u16string_view folded) const {
  auto it = valueIndex_.find(std::u16string(folded));
  return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

bool Key::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  std::u16string folded = FoldCase(name);
  auto it = valueIndex_.find(folded);
  if (it != valueIndex_.end()) {
    Value& v = values_[it->second];
    // The caller can use false to tell that nothing changed and no write is needed.
    if (v.type == type && v.data == data) return false;
    v.type = type;
    v.data = std::move(data);
    return true;
  }
  // The index entry is made first: it needs the size before the push as the new position, and a
  // copy of folded before the next statement moves it away.
  valueIndex_.emplace(folded, values_.size());
  values_.push_back(Value{std::u16string(name), std::move(folded), type, std::move(data)});
  return true;
}

bool Key::RemoveValue(std::u16string_view folded) {
  auto it = valueIndex_.find(std::u16string(folded));
  if (it == valueIndex_.end()) return false;
  // The position is copied out because erasing the index entry invalidates the iterator.
  const size_t index = it->second;
  valueIndex_.erase(it);
  values_.erase(values_.begin() + static_cast<ptrdiff_t>(index));
  // Values after the gap moved down by one, so their index entries are rewritten. Removing
  // position 1 of 4 renumbers the former 2 and 3 to 1 and 2.
  for (size_t i = index; i < values_.size(); ++i) valueIndex_[values_[i].folded] = i;
  return true;
}

void Key::ClearValues() {
  values_.clear();
  valueIndex_.clear();
}

std::u16string_view RootName(Root root) {
  switch (root) {
    case Root::LocalMachine:
      return u"HKEY_LOCAL_MACHINE";
    case Root::CurrentUser:
      return u"HKEY_CURRENT_USER";
    case Root::Users:
      return u"HKEY_USERS";
  }
  return {};
}

Tree::Tree() {
  // The array position equals the enumerator's value; RootKey and ParseKeyLine rely on the same
  // correspondence.
  for (size_t i = 0; i < kRootCount; ++i) roots[i] = std::make_unique<Key>(std::u16string(RootName(Root(i))));
}

// ---- Formatting -------------------------------------------------------------------------

namespace {

// ParseFile compares the whole first line with this text, so changing it makes existing files
// unreadable.
constexpr std::string_view kHeader = "KINETRA-REGISTRY 1";
constexpr std::string_view kTrailer = "END";
constexpr char kHexDigits[] = "0123456789abcdef";

// Key names additionally escape the characters that delimit a key path.
bool NeedsEscape(char16_t c, bool keyName) {
  // Line breaks are among the characters below 0x20, so no name or string can split a line of the
  // file.
  return c < 0x20 || c == 0x7F || c == u'%' || c == u'"' || (keyName && (c == u'[' || c == u']' || c == u'\\'));
}

// Writes exactly the given number of digits, highest first and zero-padded; bits above them are
// dropped.
void AppendHex(std::string& out, uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

void AppendEscaped(std::string& out, std::u16string_view text, bool keyName) {
  for (size_t i = 0; i < text.size();) {
    // Runs of plain ASCII, the common case, are appended as they are.
    size_t end = i;
    while (end < text.size() && text[end] < 0x80 && !NeedsEscape(text[end], keyName)) ++end;
    if (end > i) {
      const size_t at = out.size();
      out.resize(at + (end - i));
      for (size_t k = i; k < end; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
      i = end;
      continue;
    }
    // The unit here either needs an escape or is not ASCII, as the run above stopped at it.
    const char16_t u = text[i++];
    if (u < 0x80) {
      out += '%';
      AppendHex(out, u, 2);
    } else if (u >= 0xD800 && u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The increment consumes the second half.
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i++] - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // UTF-8 has no encoding for a lone surrogate, so it gets its own escape and survives a round
      // trip.
      out += "%u";
      AppendHex(out, u, 4);
    } else {
      AppendUtf8(out, u);
    }
  }
}

void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  AppendEscaped(out, text, false);
  out += '"';
}

// Copies the bytes instead of casting the pointer, so alignment does not matter. An odd last byte
// would be dropped; the callers check for an even size first.
std::u16string Units(const std::vector<BYTE>& data) {
  std::u16string units(data.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * 2);
  return units;
}

uint64_t LittleEndian(const std::vector<BYTE>& data) {
  uint64_t v = 0;
  // Starts at the last, most significant byte: 00 00 20 00 becomes 0x00200000.
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

// The readable form of a string value, if its bytes have exactly that form.
bool IsSingleString(const std::vector<BYTE>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::u16string units = Units(data);
  // The first NUL must be the last unit. This rejects both a missing terminator and an embedded
  // NUL, either of which the quoted form could not reproduce.
  return units.find(u'\0') == units.size() - 1;
}

bool IsMultiString(const std::vector<BYTE>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::u16string units = Units(data);
  // A single NUL is the empty list; otherwise the last string's NUL and the closing NUL must both
  // be there.
  return units.back() == u'\0' && (units.size() == 1 || units[units.size() - 2] == u'\0');
}

// Picks a readable form only when ParseData can rebuild the same bytes from it. Anything else
// falls through to hex, for example a REG_DWORD of three bytes becomes hex(4): and six digits.
void AppendData(std::string& out, const Value& v) {
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && IsSingleString(v.data)) {
    out += v.type == REG_SZ ? "sz:" : "expand_sz:";
    const std::u16string units = Units(v.data);
    AppendQuoted(out, std::u16string_view(units).substr(0, units.size() - 1));
  } else if (v.type == REG_MULTI_SZ && IsMultiString(v.data)) {
    out += "multi_sz:";
    const std::u16string units = Units(v.data);
    // Without the closing NUL, each remaining string still ends in its own NUL, so the find below
    // always succeeds. The units a,0,b,0,0 are written as "a","b".
    std::u16string_view rest = std::u16string_view(units).substr(0, units.size() - 1);
    bool first = true;
    while (!rest.empty()) {
      const size_t end = rest.find(u'\0');
      if (!first) out += ',';
      first = false;
      AppendQuoted(out, rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    out += "dword:0x";
    AppendHex(out, LittleEndian(v.data), 8);
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    out += "qword:0x";
    AppendHex(out, LittleEndian(v.data), 16);
  } else {
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      out += "hex(" + std::to_string(v.type) + "):";
    }
    for (BYTE b : v.data) AppendHex(out, b, 2);
  }
}

void AppendKeyLines(std::string& out, const std::string& path, const Key& key) {
  out += '[';
  out += path;
  out += "] ";
  out += std::to_string(key.lastWrite);
  out += '\n';
  for (const Value& v : key.Values()) {
    // The default value needs its own sign, since the parser refuses an empty quoted name.
    if (v.name.empty()) {
      out += '@';
    } else {
      AppendQuoted(out, v.name);
    }
    out += '=';
    AppendData(out, v);
    out += '\n';
  }
}

// Writes a root and its subtree, parents before children and subkeys in order, with an
// explicit stack instead of recursion.
void AppendTree(std::string& out, const Key& root) {
  struct Frame {
    const Key* key;
    size_t pathLength;  // of the parent's path
    size_t next = 0;    // the next subkey to write
  };
  std::string path;
  std::vector<Frame> stack;
  const auto enter = [&](const Key& key) {
    // The length is recorded before this key's name is appended, so that leaving the key can cut
    // the path back to its parent's.
    stack.push_back(Frame{&key, path.size()});
    if (!path.empty()) path += '\\';
    AppendEscaped(path, key.Name(), true);
    AppendKeyLines(out, path, key);
  };
  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.key->Subkeys().size()) {
      // The counter is advanced before enter pushes a frame; the push may reallocate the stack, so
      // top must not be used after this call.
      enter(*top.key->Subkeys()[top.next++]);
    } else {
      path.resize(top.pathLength);
      stack.pop_back();
    }
  }
}

}  // namespace

std::string FormatFile(const Tree& tree) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& root : tree.roots) AppendTree(out, *root);
  out += kTrailer;
  out += '\n';
  return out;
}

// ---- Parsing ----------------------------------------------------------------------------

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs at least the given number of digits and ignores what follows them; callers that need an
// exact length check it themselves.
bool ReadHex(std::string_view text, size_t digits, uint64_t& value) {
  if (text.size() < digits) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

// Reads escaped text from line[pos] up to the end of the name or string or of the line; pos is
// left at the character that ended it. A key name ends at '\\' or ']', a quoted string at '"'.
bool ReadEscaped(std::string_view line, size_t& pos, bool keyName, std::u16string& out) {
  const std::string_view stops = keyName ? "\\]" : "\"";
  out.clear();
  while (pos < line.size() && stops.find(line[pos]) == std::string_view::npos) {
    const char c = line[pos];
    uint64_t code;
    if (c == '%') {
      if (pos + 1 < line.size() && line[pos + 1] == 'u') {
        // The %u form is accepted only for surrogates; other characters have to appear as UTF-8
        // or, below 0x80, as %XX.
        if (!ReadHex(line.substr(pos + 2), 4, code) || code < 0xD800 || code > 0xDFFF) return false;
        out += static_cast<char16_t>(code);
        pos += 6;
      } else {
        if (!ReadHex(line.substr(pos + 1), 2, code) || code >= 0x80) return false;
        out += static_cast<char16_t>(code);
        pos += 3;
      }
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || (keyName && c == '[')) {
      return false;
    } else {
      const char32_t cp = DecodeUtf8(line, pos);
      if (cp == kInvalidCodePoint) return false;
      AppendUtf16(out, cp);
    }
  }
  return true;
}

bool ReadQuoted(std::string_view line, size_t& pos, std::u16string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  // ReadEscaped also succeeds at the end of the line, so reaching it here means that the closing
  // quote is absent.
  if (!ReadEscaped(line, pos, false, out) || pos >= line.size()) return false;
  ++pos;
  return true;
}

bool ReadUnsigned(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one decimal number: signs, trailing characters and values beyond 64
  // bits are refused.
  return ec == std::errc() && end == text.data() + text.size();
}

void AppendUnits(std::vector<BYTE>& data, std::u16string_view units) {
  const size_t at = data.size();
  data.resize(at + units.size() * 2);
  if (!units.empty()) std::memcpy(data.data() + at, units.data(), units.size() * 2);
}

bool ParseData(std::string_view text, DWORD& type, std::vector<BYTE>& data) {
  // The first colon ends the type; later ones can belong to a quoted string.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view kind = text.substr(0, colon);
  std::string_view body = text.substr(colon + 1);
  data.clear();
  std::u16string s;
  size_t pos = 0;
  if (kind == "sz" || kind == "expand_sz") {
    type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
    // An escaped NUL (%00) is refused because the terminator is added below and the string must
    // contain no other.
    if (!ReadQuoted(body, pos, s) || pos != body.size() || s.find(u'\0') != std::u16string::npos) return false;
    s += u'\0';
    AppendUnits(data, s);
    return true;
  }
  if (kind == "multi_sz") {
    type = REG_MULTI_SZ;
    while (pos < body.size()) {
      // Each string after the first needs a comma before it. A trailing comma fails too, as
      // ReadQuoted then finds no opening quote.
      if (pos > 0 && body[pos++] != ',') return false;
      if (!ReadQuoted(body, pos, s) || s.find(u'\0') != std::u16string::npos) return false;
      s += u'\0';
      AppendUnits(data, s);
    }
    // Closes the list, and alone forms the empty list when the body is empty. The explicit length
    // is needed because a view built from the literal alone would stop at its NUL.
    AppendUnits(data, std::u16string_view(u"\0", 1));
    return true;
  }
  if (kind == "dword" || kind == "qword") {
    const size_t digits = kind == "dword" ? 8 : 16;
    uint64_t v;
    if (body.size() != digits + 2 || body.substr(0, 2) != "0x" || !ReadHex(body.substr(2), digits, v)) return false;
    type = kind == "dword" ? REG_DWORD : REG_QWORD;
    // Stores the low byte first, the reverse of LittleEndian: 0x00200000 becomes 00 00 20 00.
    for (size_t i = 0; i < digits / 2; ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
    return true;
  }
  if (kind == "hex") {
    type = REG_BINARY;
  } else if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
    uint64_t t;
    // Five characters belong to "hex(" and ")"; the rest is the type number, which must fit a
    // DWORD.
    if (!ReadUnsigned(kind.substr(4, kind.size() - 5), t) || t > UINT32_MAX) return false;
    type = static_cast<DWORD>(t);
  } else {
    return false;
  }
  if (body.size() % 2 != 0) return false;
  data.reserve(body.size() / 2);
  for (size_t i = 0; i < body.size(); i += 2) {
    uint64_t b;
    if (!ReadHex(body.substr(i), 2, b)) return false;
    data.push_back(static_cast<BYTE>(b));
  }
  return true;
}

// A key line: "[path] time". Selects (creating on the way) the key it names.
Key* ParseKeyLine(std::string_view line, Tree& tree, std::string& reason) {
  size_t pos = 1;
  Key* key = nullptr;
  size_t depth = 0;
  std::u16string name;
  for (;;) {
    if (!ReadEscaped(line, pos, true, name) || pos >= line.size()) {
      reason = "malformed key path";
      return nullptr;
    }
    if (!key) {
      for (size_t i = 0; i < kRootCount && !key; ++i) {
        // Root names must match exactly, including case, unlike the key names below them.
        if (name == RootName(Root(i))) key = tree.roots[i].get();
      }
      if (!key) {
        reason = "unknown root key";
        return nullptr;
      }
    } else {
      if (name.empty() || name.size() > 255) {
        reason = "bad key name";
        return nullptr;
      }
      // Counts names below the root, so a key at level 512 is accepted and one at level 513
      // refused.
      if (++depth > kMaxKeyDepth) {
        reason = "key nested too deep";
        return nullptr;
      }
      // Paths that differ only in case select the same key, which keeps the spelling that came
      // first.
      const std::u16string folded = FoldCase(name);
      Key* sub = key->FindSubkey(folded);
      key = sub ? sub : key->AddSubkey(std::move(name));
    }
    // Consumes the delimiter: a backslash continues with the next name, a bracket ends the path.
    if (line[pos++] == ']') break;
  }
  uint64_t time;
  if (pos >= line.size() || line[pos] != ' ' || !ReadUnsigned(line.substr(pos + 1), time)) {
    reason = "bad key time";
    return nullptr;
  }
  // Only the last key of the path gets the time; parents created on the way keep 0 unless they
  // have a line of their own.
  key->lastWrite = time;
  return key;
}

bool ParseValueLine(std::string_view line, Key& key, std::string& reason) {
  size_t pos = 0;
  std::u16string name;
  // The line must not be empty; ParseFile skips empty lines before calling this.
  if (line[0] == '@') {
    pos = 1;
  } else if (!ReadQuoted(line, pos, name) || name.empty()) {
    reason = "malformed value name";
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') {
    reason = "missing '='";
    return false;
  }
  DWORD type;
  std::vector<BYTE> data;
  if (!ParseData(line.substr(pos + 1), type, data)) {
    reason = "malformed value data";
    return false;
  }
  // SetValue would silently replace the earlier value, so duplicates are caught first. Names are
  // compared folded: "Merit" and "MERIT" clash.
  if (key.FindValue(FoldCase(name))) {
    reason = "duplicate value";
    return false;
  }
  key.SetValue(name, type, std::move(data));
  return true;
}

}  // namespace

// A non-empty reason marks failure throughout. After a failure the tree still holds what the
// earlier lines added, so the caller must discard it.
bool ParseFile(std::string_view text, Tree& tree, ParseError* error) {
  size_t lineNumber = 0;
  Key* current = nullptr;
  bool ended = false;
  std::string reason;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    // Even the END line needs its newline, so a file cut off just before that last byte is
    // refused.
    if (newline == std::string_view::npos) {
      reason = "last line not terminated";
      ++lineNumber;
      break;
    }
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    ++lineNumber;
    if (lineNumber == 1) {
      // Carriage returns are not stripped, so a file with CRLF line ends already fails here.
      if (line != kHeader) {
        reason = "not a registry file";
        break;
      }
      continue;
    }
    // After END only empty lines are allowed; even a comment line is refused.
    if (ended) {
      if (!line.empty()) {
        reason = "text after END";
        break;
      }
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line == kTrailer) {
      ended = true;
    } else if (line[0] == '[') {
      current = ParseKeyLine(line, tree, reason);
      if (!current) break;
    } else if (!current) {
      reason = "value outside a key";
      break;
    } else if (!ParseValueLine(line, *current, reason)) {
      break;
    }
  }
  // An error already found keeps its own reason and line. Otherwise the line reported is one past
  // the last: 6 for a file of five lines without END, 1 for an empty file.
  if (reason.empty() && !ended) {
    reason = "truncated file (no END line)";
    ++lineNumber;
  }
  if (reason.empty()) return true;
  if (error) *error = ParseError{lineNumber, reason};
  return false;
}

}  // namespace kinetra::registry
