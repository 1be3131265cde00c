// Form streaming: TWriter writes a component tree, TReader reads one, both in the binary
// form format below. The text form format (FormStreaming.h) converts to and from it.
//
// Binary form format (integers little-endian):
//   form      := "TPF0" object
//   object    := class:name objectName:name { property } 00 { object } 00
//   property  := propertyName:name value       dotted for nested objects: "VMROptions.Mode"
//   name      := length:u8 bytes               (class and property names are not empty;
//                                               an empty name, one 00 byte, ends a list)
//   value     := tag payload
//     00 vaNull     ends a list (never a value)
//     01 vaList     { value } 00
//     02 vaInt8     i8          03 vaInt16  i16          04 vaInt32  i32        13 vaInt64 i64
//     06 vaString   length:u8 bytes                      0C vaLString length:u32 bytes
//     07 vaIdent    name        (enumeration value, component reference, method name)
//     08 vaFalse    09 vaTrue   0D vaNil (no component, no callback)
//     0A vaBinary   length:u32 bytes
//     0B vaSet      { name } 00
// Strings are UTF-8. The writer encodes each integer in the smallest of the four sizes and
// strings up to 255 bytes as vaString, so equal trees give equal bytes.
//
// Reading creates components by their registered class name (RegisterClass) with the root
// as owner, or reads into a component of that name the root already owns (one made by the
// root's constructor); a component created for a root in design state is in design state
// before its properties are read. Every object gets the object it is nested in as parent
// component (SetParentComponent: controls take it as their parent, other components ignore
// it).
// Component references are resolved by name within the root after the whole tree is read,
// then every component read gets Loaded() in reading order. Callbacks name published
// methods of the root's class. When reading fails, the components the reader created are
// freed and the error is raised: EReadError (with the offset) for malformed data, unknown
// properties and unresolved names, EClassNotFound for unregistered classes, and whatever
// a property's set operation raises. Lengths are checked against the data that remains,
// and nesting is limited, so malformed data never causes a huge allocation or deep
// recursion.
//
// Both run on the thread that owns the components being written or read.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Streams.h"

enum TValueType : uint8_t {
  vaNull = 0x00,
  vaList = 0x01,
  vaInt8 = 0x02,
  vaInt16 = 0x03,
  vaInt32 = 0x04,
  vaString = 0x06,
  vaIdent = 0x07,
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaBinary = 0x0A,
  vaSet = 0x0B,
  vaLString = 0x0C,
  vaNil = 0x0D,
  vaInt64 = 0x13,
};

class TReader;
class TWriter;

// What DefineProperties sees: a writer or a reader, the root being streamed and, when a
// descendant is written against an ancestor, the ancestor's counterpart of the object
// (else nullptr).
class TFiler : public TObject {
  KINETRA_CLASS(TFiler, TObject)

 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  explicit TFiler(TStream& stream) : stream_(stream) {}

  // A property stored as one value written and read through the filer; written when
  // hasData is true.
  virtual void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                              bool hasData) = 0;
  // A property stored as a block of bytes: writeData fills a memory stream, readData gets
  // one holding exactly the stored bytes, positioned at 0.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

  TComponent* GetRoot() const { return root_; }
  TPersistent* GetAncestor() const { return ancestor_; }

 protected:
  TStream& stream_;
  TComponent* root_ = nullptr;
  TPersistent* ancestor_ = nullptr;
};

class TWriter : public TFiler {
  KINETRA_CLASS(TWriter, TFiler)

 public:
  explicit TWriter(TStream& stream) : TFiler(stream) {}

  // The signature and the tree of root.
  void WriteRootComponent(TComponent* root);
  // As WriteRootComponent, storing only the values that differ from `ancestor` (an object
  // of the same class) and, for children, from its component of the same name.
  void WriteDescendent(TComponent* root, TComponent* ancestor);

  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;

  // Values, for DefineProperty writers and the text converter.
  void WriteSignature();
  // A name: at most 255 bytes (EWriteError otherwise).
  void WriteStr(std::string_view s);
  void WriteValue(TValueType type);
  void WriteInteger(int64_t value);
  void WriteBoolean(bool value);
  void WriteString(std::string_view value);
  void WriteIdent(std::string_view ident);
  void WriteBinary(const void* data, int64_t size);
  void WriteSet(const std::vector<std::string>& names);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }

 private:
  void WriteComponent(TComponent* component, TComponent* ancestor);
  void WriteProperties(TObject* instance, TObject* ancestor, const std::string& prefix);
  void WriteProperty(TObject* instance, TObject* ancestor, const TPropInfo& prop, const std::string& prefix);
  void WriteOrdinal(const TPropInfo& prop, int64_t value);
  // The name by which the root reaches `component`, or "" when it cannot.
  std::string ReferenceName(TComponent* component) const;

  TComponent* ancestorRoot_ = nullptr;
  std::string prefix_;  // the dotted path of the object whose DefineProperties runs
};

class TReader : public TFiler {
  KINETRA_CLASS(TReader, TFiler)

 public:
  explicit TReader(TStream& stream);

  // Reads the signature and a tree. With root null the root is created with `owner` (the
  // caller owns it when owner is null); otherwise the data is read into root, whose class
  // (or one of its ancestors) must carry the stored class name.
  TComponent* ReadRootComponent(TComponent* root, TComponent* owner = nullptr);

  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;

  // Values, for DefineProperty readers and the text converter. Each raises EReadError
  // naming the offset when the data holds something else.
  void ReadSignature();
  std::string ReadStr();
  TValueType ReadValue();
  TValueType NextValue();
  bool EndOfList() { return NextValue() == vaNull; }
  void ReadListBegin();
  void ReadListEnd();
  int64_t ReadInteger();
  bool ReadBoolean();
  std::string ReadString();
  std::string ReadIdent();
  // After ReadValue() gave vaBinary: the block.
  std::vector<uint8_t> ReadBinaryData();
  // After ReadValue() gave vaSet: the element names.
  std::vector<std::string> ReadSetNames();
  // After ReadValue() gave vaString or vaLString: the string.
  std::string ReadStringData(TValueType type);
  // After ReadValue() gave an integer tag: the integer.
  int64_t ReadIntegerData(TValueType type);

  [[noreturn]] void Error(const std::string& message);
  int64_t Offset() { return stream_.GetPosition(); }

  // Supplies the method a callback names when the root's class publishes none of that name
  // (a form designer's forms name methods that have no body yet); unset or null: the name
  // is an error.
  using TFindMethodEvent = std::function<const TMethodInfo*(const std::string& name, const TPropInfo& callback)>;
  TFindMethodEvent OnFindMethod;

 private:
  struct Fixup {
    TObject* instance;
    const TPropInfo* prop;
    std::string name;
    std::string where;
  };

  void ReadBody(TComponent* component, int depth);
  void ReadChild(TComponent* parent, int depth);
  void ReadProperty(TComponent* component);
  void ReadPropValue(TObject* instance, const TPropInfo& prop);
  TComponent* ResolveName(std::string_view name) const;
  void ResolveFixups();
  uint32_t ReadLength();
  void ReadBytes(void* buffer, int64_t count);

  int64_t size_;
  std::vector<TComponent*> loaded_;
  std::unordered_set<TComponent*> loadedSet_;  // the same, for lookups
  std::vector<TComponent*> created_;
  std::vector<Fixup> fixups_;
  std::string where_;       // "Component.Property" being read, for messages
  std::string pendingName_; // the last part of the property name offered to DefineProperties
  bool handled_ = false;
};
