/*
 * Stores a component tree in a binary stream and rebuilds it from one. After a signature, each
 * component is its class name, its name, a list of property names with tagged values, and a list
 * of child components in the same form; an end marker closes both lists. TWriter leaves out values
 * that match the ancestor or the default, so a reader starts from what the constructor set.
 * TReader works in three steps: it reads the whole tree, then connects references between
 * components, then calls Loaded. Both sides go through the same DefineProperties methods for data
 * that is not a published property.
 */
#include "vcl/Filer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <limits>

namespace {

constexpr char kSignature[4] = {'T', 'P', 'F', '0'};
// Bounds the recursion between ReadBody and ReadChild, since the nesting comes from the data. The
// root is depth 0, so a component at depth 200 is read and one at 201 is refused.
constexpr int kMaxDepth = 200;

// Splits "A.B.C" into its parts.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is stored too. An empty path gives one empty
  // part, which is why callers may use parts[0] and parts.back() unchecked.
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '.') {
      parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// The ancestor counterpart of an object only counts when it has the same class.
TObject* SameClass(TObject* instance, TObject* ancestor) {
  // The class must be identical; a descendant does not count. A null result makes the writer
  // compare with defaults instead.
  return ancestor && ancestor->ClassType() == instance->ClassType() ? ancestor : nullptr;
}

}  // namespace

// --- TWriter ----------------------------------------------------------------------

void TWriter::WriteSignature() { stream_.WriteBuffer(kSignature, 4); }

void TWriter::WriteStr(std::string_view s) {
  // The length is stored in one byte, so 255 is the longest name. An empty string becomes a single
  // zero byte, which WriteSet uses as its end mark.
  if (s.size() > 255) throw EWriteError("Name too long to store: " + std::string(s.substr(0, 64)) + "...");
  uint8_t n = static_cast<uint8_t>(s.size());
  stream_.WriteBuffer(&n, 1);
  stream_.WriteBuffer(s.data(), n);
}

void TWriter::WriteValue(TValueType type) { stream_.WriteBuffer(&type, 1); }

// Picks the narrowest form that holds the value and stores it low byte first, whatever the host's
// byte order. For example 200 is above the int8 limit of 127, so it goes out as vaInt16 with the
// bytes C8 00, while -1 takes the single byte FF.
void TWriter::WriteInteger(int64_t value) {
  if (value >= INT8_MIN && value <= INT8_MAX) {
    WriteValue(vaInt8);
    int8_t v = static_cast<int8_t>(value);
    stream_.WriteBuffer(&v, 1);
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    WriteValue(vaInt16);
    uint16_t v = static_cast<uint16_t>(value);
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    stream_.WriteBuffer(b, 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteValue(vaInt32);
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    stream_.WriteBuffer(b, 4);
  } else {
    WriteValue(vaInt64);
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    stream_.WriteBuffer(b, 8);
  }
}

// The tag is the value; no data byte follows.
void TWriter::WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }

namespace {
void WriteU32(TStream& s, uint64_t size) {
  // Checked before narrowing to 32 bits. A negative size passed to WriteBinary arrives here as a
  // huge unsigned number and is refused as well.
  if (size > UINT32_MAX) throw EWriteError("Value too large to store");
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(size >> (8 * i));
  s.WriteBuffer(b, 4);
}
}  // namespace

void TWriter::WriteString(std::string_view value) {
  // 255 characters still fit the one-byte length; from 256 on the four-byte length is used.
  if (value.size() <= 255) {
    WriteValue(vaString);
    WriteStr(value);
  } else {
    WriteValue(vaLString);
    WriteU32(stream_, value.size());
    stream_.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
  }
}

void TWriter::WriteIdent(std::string_view ident) {
  WriteValue(vaIdent);
  WriteStr(ident);
}

void TWriter::WriteBinary(const void* data, int64_t size) {
  WriteValue(vaBinary);
  WriteU32(stream_, static_cast<uint64_t>(size));
  stream_.WriteBuffer(data, size);
}

void TWriter::WriteSet(const std::vector<std::string>& names) {
  WriteValue(vaSet);
  for (const std::string& n : names) WriteStr(n);
  // The empty name ends the set, so an element's own name must not be empty.
  WriteStr({});
}

void TWriter::WriteRootComponent(TComponent* root) { WriteDescendent(root, nullptr); }

void TWriter::WriteDescendent(TComponent* root, TComponent* ancestor) {
  // Both roots must be set before WriteComponent runs: ReferenceName builds paths up to root_, and
  // children are matched through ancestorRoot_.
  root_ = root;
  ancestorRoot_ = ancestor;
  WriteSignature();
  WriteComponent(root, ancestor);
}

void TWriter::WriteComponent(TComponent* component, TComponent* ancestor) {
  // Keeps csWriting set while the component and its children are written, and clears it even when
  // an exception leaves the method.
  struct Writing {
    TComponent* c;
    explicit Writing(TComponent* c) : c(c) { c->state_.Include(csWriting); }
    ~Writing() { c->state_.Exclude(csWriting); }
  } writing(component);
  WriteStr(component->ClassName());
  WriteStr(component->GetName());
  WriteProperties(component, ancestor, {});
  WriteListEnd();
  component->GetChildren(
      [this](TComponent* child) {
        // The counterpart is looked up by name from the ancestor's root, not by position or
        // parent, so a child that was moved to another parent is still compared with it. If the
        // classes differ, the child is written in full against its defaults.
        TComponent* match = ancestorRoot_ ? ancestorRoot_->FindComponent(child->GetName()) : nullptr;
        WriteComponent(child, static_cast<TComponent*>(SameClass(child, match)));
      },
      root_);
  WriteListEnd();
}

void TWriter::WriteProperties(TObject* instance, TObject* ancestor, const std::string& prefix) {
  ancestor = SameClass(instance, ancestor);
  for (const TPropInfo* p : instance->ClassType()->Properties()) WriteProperty(instance, ancestor, *p, prefix);
  if (auto* persistent = dynamic_cast<TPersistent*>(instance)) {
    // DefineProperty has no parameter for the prefix or the ancestor, so they are handed over in
    // members. The old values are put back afterwards for any outer call that is still using them.
    std::string savedPrefix = std::exchange(prefix_, prefix);
    TPersistent* savedAncestor = std::exchange(ancestor_, dynamic_cast<TPersistent*>(ancestor));
    persistent->DefineProperties(*this);
    prefix_ = std::move(savedPrefix);
    ancestor_ = savedAncestor;
  }
}

void TWriter::WriteOrdinal(const TPropInfo& p, int64_t v) {
  switch (p.Kind) {
    case tkBoolean:
      WriteBoolean(v != 0);
      break;
    case tkInteger:
      WriteInteger(v);
      break;
    case tkEnumeration:
      // Checked before the value is used as an index into the names.
      if (v < 0 || v >= static_cast<int64_t>(p.Enum->Names.size()))
        throw EWriteError(Format("Invalid value %d of property %s", v, p.Name));
      WriteIdent(p.Enum->Names[static_cast<size_t>(v)]);
      break;
    default: {
      std::vector<std::string> names;
      uint64_t bits = static_cast<uint64_t>(v);
      // Bit i stands for the element Names[i]: a value of 5 (binary 101) stores the names 0 and 2.
      // The loop ends as soon as no bits remain, and a bit without a name is an error rather than
      // being dropped.
      for (size_t i = 0; i < 64 && bits; ++i, bits >>= 1) {
        if (!(bits & 1)) continue;
        if (i >= p.Enum->Names.size()) throw EWriteError("Invalid set value of property " + p.Name);
        names.push_back(p.Enum->Names[i]);
      }
      WriteSet(names);
    }
  }
}

// Builds the path by walking up the owners, the reverse of ResolveName. A component Edit1 owned by
// Frame1, which the root owns, gives "Frame1.Edit1"; the root's name is not part of it. The result
// is empty when a component on the way has no name or the chain ends without meeting the root.
std::string TWriter::ReferenceName(TComponent* component) const {
  if (component == root_) return root_->GetName();
  std::string path;
  for (TComponent* c = component; c != root_; c = c->GetOwner()) {
    if (!c || c->GetName().empty()) return {};
    path = path.empty() ? c->GetName() : c->GetName() + "." + path;
  }
  return path;
}

void TWriter::WriteProperty(TObject* instance, TObject* ancestor, const TPropInfo& p, const std::string& prefix) {
  // A read-only property could not be set again on reading. Object properties are exempt because
  // the object itself is not replaced, only its own properties are stored.
  if (!p.Writable && p.Kind != tkClass) return;
  const std::string name = prefix + p.Name;
  switch (p.Kind) {
    case tkBoolean:
    case tkInteger:
    case tkEnumeration:
    case tkSet: {
      int64_t v = p.GetOrd(instance);
      // With an ancestor only a difference from it counts, so a value equal to the default is
      // still written if the ancestor has another one. Without an ancestor, a property that
      // declares no default is written whatever its value.
      if (ancestor ? v == p.GetOrd(ancestor) : (p.Default && v == *p.Default)) return;
      WriteStr(name);
      WriteOrdinal(p, v);
      return;
    }
    case tkString: {
      std::string v = p.GetStr(instance);
      if (ancestor ? v == p.GetStr(ancestor) : v.empty()) return;
      WriteStr(name);
      WriteString(v);
      return;
    }
    case tkComponent: {
      TComponent* c = p.GetComponent(instance);
      std::string ref = c ? ReferenceName(c) : std::string();
      if (c && ref.empty()) return;  // not reachable by name from the root
      if (ancestor) {
        TComponent* a = p.GetComponent(ancestor);
        // Names are compared, not pointers, because the ancestor refers to components of its own
        // tree. Null on both sides gives two empty names and is left out.
        if (SameText(ref, a ? a->GetName() : std::string())) return;
      } else if (!c) {
        return;
      }
      WriteStr(name);
      // vaNil is reached only with an ancestor that has a reference here; it records that this
      // instance cleared it.
      c ? WriteIdent(ref) : WriteValue(vaNil);
      return;
    }
    case tkMethod: {
      std::string m = p.GetMethodName(instance);
      if (ancestor ? m == p.GetMethodName(ancestor) : m.empty()) return;
      WriteStr(name);
      m.empty() ? WriteValue(vaNil) : WriteIdent(m);
      return;
    }
    case tkClass: {
      TPersistent* sub = p.GetObject(instance);
      // The object gets no entry of its own. Its properties appear under dotted names such as
      // "Font.Color", and a null object leaves no trace.
      if (sub) WriteProperties(sub, ancestor ? p.GetObject(ancestor) : nullptr, name + ".");
      return;
    }
  }
}

void TWriter::DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& writeData,
                             bool hasData) {
  if (!hasData || !writeData) return;
  // The name is out before writeData runs, so writeData has to write a value. The matching read
  // procedure must consume exactly that data, as no length is stored by which a reader could skip
  // it.
  WriteStr(prefix_ + name);
  writeData(*this);
}

void TWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc& writeData,
                                   bool hasData) {
  if (!hasData || !writeData) return;
  // Collected in memory first, because the length has to be stored ahead of the bytes.
  TMemoryStream data;
  writeData(data);
  WriteStr(prefix_ + name);
  WriteBinary(data.GetMemory(), data.GetSize());
}

// --- TReader: values --------------------------------------------------------------

TReader::TReader(TStream& stream) : TFiler(stream), size_(stream.GetSize()) {}

// Does not return: the callers rely on the exception and go on without a check of their own.
void TReader::Error(const std::string& message) {
  throw EReadError(message + Format(" (offset %d)", Offset()));
}

void TReader::ReadBytes(void* buffer, int64_t count) {
  // Tested before anything is read, so a failure leaves the position where it was. The size is the
  // one taken when the reader was made; data appended later is not seen.
  if (count > size_ - Offset()) Error("Unexpected end of form data");
  stream_.ReadBuffer(buffer, count);
}

void TReader::ReadSignature() {
  char sig[4];
  // Tested here rather than through ReadBytes, so that a stream that is too short is reported as a
  // wrong format and not as missing data.
  if (size_ - Offset() < 4) Error("Invalid stream format");
  stream_.ReadBuffer(sig, 4);
  if (std::memcmp(sig, kSignature, 4) != 0) Error("Invalid stream format");
}

std::string TReader::ReadStr() {
  uint8_t n;
  ReadBytes(&n, 1);
  std::string s(n, '\0');
  ReadBytes(s.data(), n);
  return s;
}

TValueType TReader::ReadValue() {
  uint8_t t;
  ReadBytes(&t, 1);
  // The byte is not checked against the known tags; callers compare it with those they accept.
  return static_cast<TValueType>(t);
}

TValueType TReader::NextValue() {
  TValueType t = ReadValue();
  // Steps back over the tag so that the next read sees it again, which needs a stream that can
  // seek.
  stream_.Seek(-1, soCurrent);
  return t;
}

void TReader::ReadListBegin() {
  if (ReadValue() != vaList) {
    // Steps back so that the offset in the message is that of the wrong tag.
    stream_.Seek(-1, soCurrent);
    Error("Wrong type of value: list expected");
  }
}

void TReader::ReadListEnd() {
  if (ReadValue() != vaNull) {
    stream_.Seek(-1, soCurrent);
    Error("Wrong type of value: end of list expected");
  }
}

uint32_t TReader::ReadLength() {
  uint8_t b[4];
  ReadBytes(b, 4);
  uint32_t n = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
  // Refuses a damaged length before the callers size a buffer by it.
  if (n > size_ - Offset()) Error(Format("Stored length %u exceeds the data that remains", n));
  return n;
}

// Takes a tag that has already been read and accepts each integer width, whatever the property's
// range; ReadPropValue checks that.
int64_t TReader::ReadIntegerData(TValueType type) {
  int size = type == vaInt8 ? 1 : type == vaInt16 ? 2 : type == vaInt32 ? 4 : type == vaInt64 ? 8 : 0;
  if (!size) Error("Wrong type of value: integer expected");
  uint8_t b[8];
  ReadBytes(b, size);
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  // For vaInt8 with the byte FE, v is 254 and bit 7 is set, so all higher bits are filled and the
  // result is -2. Eight bytes are left out because they need no extension and a shift by 64 is
  // undefined.
  if (size < 8 && (v >> (8 * size - 1)) & 1) v |= ~uint64_t{0} << (8 * size);  // sign extension
  return static_cast<int64_t>(v);
}

int64_t TReader::ReadInteger() { return ReadIntegerData(ReadValue()); }

bool TReader::ReadBoolean() {
  TValueType t = ReadValue();
  if (t != vaTrue && t != vaFalse) Error("Wrong type of value: Boolean expected");
  return t == vaTrue;
}

std::string TReader::ReadStringData(TValueType type) {
  if (type == vaString) return ReadStr();
  if (type != vaLString) Error("Wrong type of value: string expected");
  std::string s(ReadLength(), '\0');
  ReadBytes(s.data(), static_cast<int64_t>(s.size()));
  return s;
}

std::string TReader::ReadString() { return ReadStringData(ReadValue()); }

std::string TReader::ReadIdent() {
  if (ReadValue() != vaIdent) Error("Wrong type of value: identifier expected");
  return ReadStr();
}

// Expects the vaBinary tag to be consumed already and starts at the length.
std::vector<uint8_t> TReader::ReadBinaryData() {
  std::vector<uint8_t> data(ReadLength());
  ReadBytes(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

std::vector<std::string> TReader::ReadSetNames() {
  std::vector<std::string> names;
  // The closing empty name is consumed too, which leaves the stream at the next property.
  for (std::string n = ReadStr(); !n.empty(); n = ReadStr()) names.push_back(std::move(n));
  return names;
}

// --- TReader: components ----------------------------------------------------------

TComponent* TReader::ReadRootComponent(TComponent* root, TComponent* owner) {
  ReadSignature();
  std::string className = ReadStr();
  std::string name = ReadStr();
  if (className.empty()) Error("Class name expected");
  bool createdRoot = false;
  if (root) {
    // An existing root may be of the stored class or descend from it, so data saved for a base
    // class can be read into a derived one.
    TClass c = root->ClassType();
    while (c && !SameText(c->ClassName(), className)) c = c->ClassParent();
    if (!c) Error("Cannot read a " + className + " into a " + root->ClassName());
  } else {
    TClass c = FindClass(className);
    if (!c->InheritsFrom(TComponent::StaticClass()) || !c->CanCreate())
      Error("Class " + className + " is not a component class");
    root = dynamic_cast<TComponent*>(c->Create(owner));
    createdRoot = true;
  }
  // Needed before the body is read: children are looked up in root_ and created with it as owner,
  // and event handlers are searched in its class.
  root_ = root;
  try {
    // An existing root keeps its name when the stored one is empty.
    if (createdRoot || !name.empty()) root->SetName(name);
    ReadBody(root, 0);
    // References wait until the whole tree exists, because a property may name a component stored
    // further on. Loaded comes last and so finds them connected.
    ResolveFixups();
    for (TComponent* c : std::vector<TComponent*>(loaded_)) c->Loaded();
  } catch (...) {
    // The flags are cleared before anything is deleted, since loaded_ also holds the components
    // that are about to go.
    for (TComponent* c : loaded_) c->state_.Exclude(csLoading).Exclude(csReading);
    if (createdRoot) {
      // A root made here takes the components it owns with it. A root passed in belongs to the
      // caller and survives, keeping the property values already read; only components made during
      // this read are deleted, the newest first.
      delete root;
    } else {
      for (auto it = created_.rbegin(); it != created_.rend(); ++it) delete *it;
    }
    loaded_.clear();
    loadedSet_.clear();
    created_.clear();
    throw;
  }
  loaded_.clear();
  loadedSet_.clear();
  created_.clear();
  return root;
}

void TReader::ReadBody(TComponent* component, int depth) {
  // csReading ends with this method, while csLoading stays on until the whole tree has been read
  // and Loaded is due.
  component->state_.Include(csLoading).Include(csReading);
  loaded_.push_back(component);
  loadedSet_.insert(component);
  while (!EndOfList()) ReadProperty(component);
  ReadListEnd();
  while (!EndOfList()) ReadChild(component, depth + 1);
  ReadListEnd();
  component->state_.Exclude(csReading);
}

void TReader::ReadChild(TComponent* parent, int depth) {
  if (depth > kMaxDepth) Error("Objects nested too deeply");
  std::string className = ReadStr();
  std::string name = ReadStr();
  // A component the root already owns, for instance one made by its constructor, is filled in
  // rather than created again. The same name twice in one stream is an error, and unlike for the
  // root the class must match exactly.
  TComponent* component = root_->FindComponent(name);
  if (component) {
    if (loadedSet_.count(component))
      Error("Duplicate component name " + name);
    if (!SameText(component->ClassName(), className))
      Error("Component " + name + " is a " + component->ClassName() + ", not a " + className);
  } else {
    TClass c = FindClass(className);
    if (!c->InheritsFrom(TComponent::StaticClass()) || !c->CanCreate())
      Error("Class " + className + " is not a component class");
    component = dynamic_cast<TComponent*>(c->Create(root_));
    // Recorded at once, so that a failure in the steps below still finds it for deletion.
    created_.push_back(component);
    if (root_->GetComponentState().Contains(csDesigning)) component->SetDesigning(true);
    component->SetName(name);
  }
  // The parent is set before the properties are read, so their setters run with it in place. A
  // reused component is moved to the stored parent as well.
  component->SetParentComponent(parent);
  ReadBody(component, depth);
}

void TReader::ReadProperty(TComponent* component) {
  std::string path = ReadStr();
  // Names the place for error messages, such as "Edit1.Font.Color"; references keep a copy for
  // when they are resolved.
  where_ = (component->GetName().empty() ? component->ClassName() : component->GetName()) + "." + path;
  std::vector<std::string> parts = SplitPath(path);
  TObject* instance = component;
  // Follows each part but the last to a sub-object: for "Font.Color" it moves to the object behind
  // Font, and Color is then looked up there.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const TPropInfo* p = instance->ClassType()->FindProperty(parts[i]);
    if (!p || p->Kind != tkClass) Error("Error reading " + where_ + ": Property " + parts[i] + " does not exist");
    instance = p->GetObject(instance);
    if (!instance) Error("Error reading " + where_ + ": " + parts[i] + " is not assigned");
  }
  if (auto* persistent = dynamic_cast<TPersistent*>(instance)) {
    pendingName_ = parts.back();
    handled_ = false;
    // Offers the name to the object's own definitions first. DefineProperty reads the value and
    // sets handled_ if it matches, so a defined property wins over a published one of the same
    // name.
    persistent->DefineProperties(*this);
    bool handled = handled_;
    pendingName_.clear();
    handled_ = false;
    if (handled) return;
  }
  const TPropInfo* p = instance->ClassType()->FindProperty(parts.back());
  if (!p) Error("Error reading " + where_ + ": Property " + parts.back() + " does not exist");
  ReadPropValue(instance, *p);
}

void TReader::ReadPropValue(TObject* instance, const TPropInfo& p) {
  auto invalid = [&](const std::string& why) { Error("Error reading " + where_ + ": " + why); };
  if (!p.Writable) invalid("Property is read-only");
  switch (p.Kind) {
    case tkBoolean:
      p.SetOrd(instance, ReadBoolean() ? 1 : 0);
      return;
    case tkInteger: {
      int64_t v = ReadInteger();
      // Compared in 64 bits before the setter sees the value.
      if (v < p.Min || v > p.Max) invalid(Format("Value %d is out of range", v));
      p.SetOrd(instance, v);
      return;
    }
    case tkEnumeration: {
      std::string ident = ReadIdent();
      int v = p.Enum->IndexOf(ident);
      if (v < 0) invalid("Invalid property value " + ident);
      p.SetOrd(instance, v);
      return;
    }
    case tkSet: {
      if (ReadValue() != vaSet) invalid("Wrong type of value: set expected");
      uint64_t bits = 0;
      for (const std::string& n : ReadSetNames()) {
        int v = p.Enum->IndexOf(n);
        // The set is held in a 64-bit word, so an index of 64 or more has no bit.
        if (v < 0 || v >= 64) invalid("Invalid set element " + n);
        bits |= uint64_t{1} << v;
      }
      p.SetOrd(instance, static_cast<int64_t>(bits));
      return;
    }
    case tkString:
      p.SetStr(instance, ReadString());
      return;
    case tkComponent:
      if (NextValue() == vaNil) {
        ReadValue();
        p.SetComponent(instance, nullptr);
      } else {
        // Only the name is kept here; ResolveFixups looks it up and sets the property once all
        // components have been read.
        fixups_.push_back(Fixup{instance, &p, ReadIdent(), where_});
      }
      return;
    case tkMethod: {
      if (NextValue() == vaNil) {
        ReadValue();
        p.SetMethod(instance, nullptr, root_);
        return;
      }
      std::string name = ReadIdent();
      const TMethodInfo* m = root_->ClassType()->FindMethod(name);
      // The root's class is asked first; OnFindMethod is the fallback for names it does not have.
      if (!m && OnFindMethod) m = OnFindMethod(name, p);
      if (!m) invalid("Method " + name + " not found in " + root_->ClassName());
      if (!p.SetMethod(instance, m, root_)) invalid("Method " + name + " does not match the callback's type");
      return;
    }
    case tkClass:
      // An object is stored only through the dotted names of its properties, so a value for the
      // object itself is invalid.
      invalid("Invalid property value");
  }
}

TComponent* TReader::ResolveName(std::string_view name) const {
  std::vector<std::string> parts = SplitPath(name);
  // The first part is either the root's own name or a component found in the root, so with a root
  // called Form1 both "Form1.Edit1" and "Edit1" lead to the same component. A part that is not
  // found ends the walk with null.
  TComponent* c = SameText(parts[0], root_->GetName()) ? root_ : root_->FindComponent(parts[0]);
  for (size_t i = 1; c && i < parts.size(); ++i) c = c->FindComponent(parts[i]);
  return c;
}

void TReader::ResolveFixups() {
  std::vector<Fixup> fixups;
  // Emptied up front, so that no entries remain if one of them throws.
  fixups.swap(fixups_);
  for (const Fixup& f : fixups) {
    TComponent* c = ResolveName(f.name);
    // Thrown directly instead of through Error, whose offset would by now point past the tree and
    // not at the property.
    if (!c) throw EReadError("Error reading " + f.where + ": Unresolved reference to " + f.name);
    // The setter takes a plain TComponent, so the class the property requires is checked here.
    if (!c->InheritsFrom(f.prop->RefClass))
      throw EReadError("Error reading " + f.where + ": " + f.name + " is a " + c->ClassName() + ", not a " +
                       f.prop->RefClass->ClassName());
    f.prop->SetComponent(f.instance, c);
  }
}

void TReader::DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc&, bool) {
  // DefineProperties offers its names one after another; those that don't match consume nothing,
  // and after the first match the rest are ignored.
  if (handled_ || !SameText(name, pendingName_) || !readData) return;
  handled_ = true;
  readData(*this);
}

void TReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc&, bool) {
  if (handled_ || !SameText(name, pendingName_) || !readData) return;
  handled_ = true;
  if (ReadValue() != vaBinary) Error("Error reading " + where_ + ": Wrong type of value: binary data expected");
  // The procedure gets a stream of its own holding just this property's bytes. However much of it
  // is read, the form stream already stands at the next property.
  std::vector<uint8_t> bytes = ReadBinaryData();
  TMemoryStream data;
  data.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing left the position at the end.
  data.SetPosition(0);
  readData(data);
}
