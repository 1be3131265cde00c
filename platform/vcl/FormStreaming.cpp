/*
 * Converts component trees between the binary and the text form format, and loads or saves
 * components in either one. TextWriter pulls tokens from a TReader and prints them as it goes,
 * while TextParser holds the whole text and feeds a TWriter; neither creates a component. Both are
 * recursive, with one Object call per nested object and one Value call per value. Component
 * streaming itself is always binary, so the functions at the end pass text through a temporary
 * memory stream and pick the path by format.
 */
#include "vcl/FormStreaming.h"

#include <cstring>

namespace {

// Bounds recursion in both directions. Objects and lists are counted separately, and the list
// count restarts at 0 for each property. Level 200 is still accepted, level 201 raises.
constexpr int kMaxDepth = 200;

// Words the text grammar claims for itself. An identifier value spelled "True" would come back
// from text as vaTrue, and an object named "end" would close its parent, so both directions refuse
// them. The whole text is compared, so a dotted name with such a part is not caught.
bool IsReserved(std::string_view ident) {
  return SameText(ident, "object") || SameText(ident, "end") || SameText(ident, "true") ||
         SameText(ident, "false") || SameText(ident, "nil");
}

// --- Binary to text ---------------------------------------------------------------

class TextWriter {
 public:
  TextWriter(TReader& in, TStream& out) : in_(in), out_(out) {}

  // Prints one object and, recursively, its children. The signature must already have been
  // consumed. The indent doubles as the depth counter: each level adds 2, so indent 6 is depth 3.
  void Object(int indent) {
    if (indent / 2 > kMaxDepth) in_.Error("Objects nested too deeply");
    std::string className = in_.ReadStr();
    std::string name = in_.ReadStr();
    // Names from binary data are arbitrary bytes, so they are checked before printing; otherwise
    // the output could be text that does not parse, or that parses as something else.
    if (!IsValidIdent(className) || IsReserved(className)) in_.Error("Invalid class name");
    if (!name.empty() && (!IsValidIdent(name) || IsReserved(name))) in_.Error("Invalid object name");
    Line(indent, "object " + (name.empty() ? className : name + ": " + className));
    // A property starts with the length byte of its name, which is nonzero for a nonempty name, so
    // a 00 byte here can only be the end of the list.
    while (!in_.EndOfList()) {
      std::string prop = in_.ReadStr();
      if (!IsValidIdent(prop, true) || IsReserved(prop)) in_.Error("Invalid property name");
      Put(std::string(static_cast<size_t>(indent) + 2, ' ') + prop + " = ");
      Value(indent + 2, 0);
      Put("\n");
    }
    // EndOfList only looks at the terminator; it has to be consumed here, or the child loop would
    // take it for its own end and skip the children.
    in_.ReadListEnd();
    while (!in_.EndOfList()) Object(indent + 2);
    in_.ReadListEnd();
    Line(indent, "end");
  }

 private:
  void Put(const std::string& s) { out_.WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
  void Line(int indent, const std::string& s) { Put(std::string(static_cast<size_t>(indent), ' ') + s + "\n"); }

  std::string Ident() {
    std::string s = in_.ReadStr();
    if (!IsValidIdent(s, true) || IsReserved(s)) in_.Error("Invalid identifier");
    return s;
  }

  // Gives the text literal for a string. Control characters become #n outside the quotes, since a
  // quoted part may not span lines, and quotes are doubled: it's followed by a line feed gives
  // 'it''s'#10. Bytes from 128 up are copied as they are, which keeps UTF-8 sequences whole.
  static std::string Quote(const std::string& s) {
    if (s.empty()) return "''";
    std::string out;
    bool quoted = false;
    for (unsigned char c : s) {
      if (c < 32 || c == 127) {
        if (quoted) out += '\'';
        quoted = false;
        out += '#' + std::to_string(c);
      } else {
        if (!quoted) out += '\'';
        quoted = true;
        out += static_cast<char>(c);
        if (c == '\'') out += '\'';
      }
    }
    if (quoted) out += '\'';
    return out;
  }

  // Prints one value; indent is that of the line the value starts on, and depth counts enclosing
  // lists. The tag is read first, and the payload readers below rely on that.
  void Value(int indent, int depth) {
    if (depth > kMaxDepth) in_.Error("Lists nested too deeply");
    TValueType t = in_.ReadValue();
    switch (t) {
      case vaList: {
        Put("(");
        while (!in_.EndOfList()) {
          // The line break also separates the elements. Without it two neighbouring strings would
          // be read back as one, because adjacent quoted parts join.
          Put("\n" + std::string(static_cast<size_t>(indent) + 2, ' '));
          Value(indent + 2, depth + 1);
        }
        in_.ReadListEnd();
        Put(")");
        return;
      }
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64:
        // The stored width is not kept in the text: a vaInt32 holding 5 prints as 5 and returns as
        // vaInt8.
        Put(std::to_string(in_.ReadIntegerData(t)));
        return;
      case vaString:
      case vaLString:
        Put(Quote(in_.ReadStringData(t)));
        return;
      case vaIdent:
        Put(Ident());
        return;
      case vaFalse:
        Put("False");
        return;
      case vaTrue:
        Put("True");
        return;
      case vaNil:
        Put("nil");
        return;
      case vaSet: {
        std::string s = "[";
        for (const std::string& n : in_.ReadSetNames()) {
          if (!IsValidIdent(n) || IsReserved(n)) in_.Error("Invalid set element");
          s += (s.size() > 1 ? ", " : "") + n;
        }
        Put(s + "]");
        return;
      }
      case vaBinary: {
        std::vector<uint8_t> data = in_.ReadBinaryData();
        static const char hex[] = "0123456789ABCDEF";
        std::string s = "{";
        for (size_t i = 0; i < data.size(); ++i) {
          // Starts a new line every 32 bytes, that is 64 digits. The parser skips white space
          // between bytes, so the layout carries no meaning; an empty block prints as {}.
          if (i % 32 == 0) s += "\n" + std::string(static_cast<size_t>(indent) + 2, ' ');
          s += hex[data[i] >> 4];
          s += hex[data[i] & 15];
        }
        Put(s + "}");
        return;
      }
      default:
        // Also catches vaNull standing where a property value belongs; inside lists EndOfList has
        // already filtered it out.
        in_.Error(Format("Invalid value type %d", static_cast<int>(t)));
    }
  }

  TReader& in_;
  TStream& out_;
};


// --- Text to binary ---------------------------------------------------------------

class TextParser {
 public:
  TextParser(std::string text, TWriter& out) : text_(std::move(text)), out_(out) {}

  // Parses exactly one object; only white space may follow it. The signature goes out before any
  // parsing, so output has begun even when the text turns out to be malformed.
  void Form() {
    out_.WriteSignature();
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a UTF-8 byte order mark
    Object(0);
    SkipSpace();
    if (pos_ < text_.size()) Fail("End of file expected");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw EParserError(what + Format(" on line %u, column %u", line, column));
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\n'))
      ++pos_;
  }

  // Skips white space for good, then returns the next character without consuming it. '\0' stands
  // for the end of the text, so callers that must tell the two apart also test pos_.
  char Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  static bool IdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool IdentChar(char c) { return IdentStart(c) || (c >= '0' && c <= '9'); }

  // An identifier, dotted when allowed; the position is left on it for Fail.
  std::string Ident(bool dotted = false) {
    SkipSpace();
    size_t start = pos_;
    if (pos_ >= text_.size() || !IdentStart(text_[pos_])) Fail("Identifier expected");
    while (pos_ < text_.size() &&
           (IdentChar(text_[pos_]) ||
            (dotted && text_[pos_] == '.' && pos_ + 1 < text_.size() && IdentStart(text_[pos_ + 1]))))
      ++pos_;
    std::string s = text_.substr(start, pos_ - start);
    // A name is stored behind a one-byte length, so WriteStr would refuse it anyway; checking here
    // gives an error with a text position.
    if (s.size() > 255) {
      pos_ = start;
      Fail("Identifier too long");
    }
    return s;
  }

  // Looks ahead without moving pos_; "" means no identifier follows. It reads dotted names so that
  // a property such as "End.X" is not mistaken for the keyword.
  std::string PeekIdent() {
    size_t save = pos_;
    std::string s = IdentStart(Peek()) ? Ident(true) : std::string();
    pos_ = save;
    return s;
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("'") + c + "' expected");
    ++pos_;
  }

  // Handles "object Name: Class" or "object Class", properties, nested objects, then "end".
  // Properties must come before nested objects, as in the binary format; one after a child fails
  // with "'end' expected".
  void Object(int depth) {
    if (depth > kMaxDepth) Fail("Objects nested too deeply");
    if (!SameText(Ident(), "object")) {
      Fail("'object' expected");
    }
    std::string first = Ident();
    std::string name, className = first;
    if (Peek() == ':') {
      ++pos_;
      name = first;
      className = Ident();
    }
    if (IsReserved(className) || IsReserved(name)) Fail("Identifier expected");
    // The binary order is the reverse of the text: "object Panel1: TPanel" stores TPanel, then
    // Panel1. Without a colon the object name is stored empty, which still takes its one length
    // byte.
    out_.WriteStr(className);
    out_.WriteStr(name);
    for (;;) {
      std::string next = PeekIdent();
      if (next.empty()) Fail("'end' expected");
      if (SameText(next, "object") || SameText(next, "end")) break;
      std::string prop = Ident(true);
      if (IsReserved(prop)) Fail("Property name expected");
      out_.WriteStr(prop);
      Expect('=');
      Value(0);
    }
    // Closes the property list; the second WriteListEnd below closes the child list. Both are
    // written even when the lists are empty.
    out_.WriteListEnd();
    while (SameText(PeekIdent(), "object")) Object(depth + 1);
    if (!SameText(Ident(), "end")) Fail("'end' expected");
    out_.WriteListEnd();
  }

  // Reads decimal digits, or hexadecimal ones after '$', from exactly pos_; the caller has already
  // consumed any minus sign. White space is not skipped, so "- 5" is an invalid number.
  int64_t Integer(bool negative) {
    size_t start = pos_;
    int base = 10;
    if (pos_ < text_.size() && text_[pos_] == '$') {
      base = 16;
      ++pos_;
    }
    uint64_t mag = 0;
    size_t digits = 0;
    for (; pos_ < text_.size(); ++pos_, ++digits) {
      char c = text_[pos_];
      int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
      if (d >= base) break;
      // Tests before multiplying that mag * base + d still fits in 64 bits, since unsigned
      // overflow would wrap silently.
      if (mag > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        pos_ = start;
        Fail("Integer out of range");
      }
      mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // A number must not run into a letter, digit, underscore or dot, so "12ab" and "1.5" are
    // refused rather than split in two.
    if (digits == 0 || (pos_ < text_.size() && (IdentChar(text_[pos_]) || text_[pos_] == '.'))) {
      pos_ = start;
      Fail("Invalid number");
    }
    // The negative range reaches one further: -9223372036854775808 has magnitude 2^63. Negating in
    // unsigned arithmetic avoids the signed overflow that this value would cause.
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (mag > limit) {
      pos_ = start;
      Fail("Integer out of range");
    }
    return negative ? static_cast<int64_t>(uint64_t{0} - mag) : static_cast<int64_t>(mag);
  }

  // Encodes one code point, already checked by the caller, in one to four bytes: 0xE9 becomes C3
  // A9.
  static void AppendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Quoted parts and #n characters, adjacent to each other.
  std::string String() {
    std::string s;
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
      if (text_[pos_] == '\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') Fail("Unterminated string");
          char c = text_[pos_++];
          if (c == '\'') {
            // Two quotes in a row stand for one quote character; a single one ends this part, and
            // another part may follow directly.
            if (pos_ < text_.size() && text_[pos_] == '\'') {
              s += '\'';
              ++pos_;
              continue;
            }
            break;
          }
          s += c;
        }
      } else {
        ++pos_;
        size_t start = pos_;
        int64_t cp = Integer(false);
        // #n is a Unicode code point, not a byte, and may be hexadecimal: #$41 is "A". Surrogates
        // and codes above 0x10FFFF have no valid UTF-8 form. Integer never returns a negative
        // number here.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          pos_ = start;
          Fail("Invalid character code");
        }
        AppendUtf8(s, static_cast<uint32_t>(cp));
      }
    }
    return s;
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  }

  // Chooses the kind of value by its first character and writes it at once, tag included. List
  // elements recurse with depth + 1.
  void Value(int depth) {
    if (depth > kMaxDepth) Fail("Lists nested too deeply");
    char c = Peek();
    if (c == '-' || c == '$' || (c >= '0' && c <= '9')) {
      bool negative = c == '-';
      if (negative) ++pos_;
      out_.WriteInteger(Integer(negative));
    } else if (c == '\'' || c == '#') {
      out_.WriteString(String());
    } else if (IdentStart(c)) {
      std::string ident = Ident(true);
      if (SameText(ident, "true"))
        out_.WriteValue(vaTrue);
      else if (SameText(ident, "false"))
        out_.WriteValue(vaFalse);
      else if (SameText(ident, "nil"))
        out_.WriteValue(vaNil);
      else if (IsReserved(ident))
        Fail("Invalid property value");
      else
        out_.WriteIdent(ident);
    } else if (c == '[') {
      ++pos_;
      std::vector<std::string> names;
      if (Peek() != ']') {
        for (;;) {
          std::string n = Ident();
          if (IsReserved(n)) Fail("Identifier expected");
          names.push_back(std::move(n));
          if (Peek() != ',') break;
          ++pos_;
        }
      }
      Expect(']');
      out_.WriteSet(names);
    } else if (c == '(') {
      ++pos_;
      out_.WriteListBegin();
      while (Peek() != ')') {
        // Peek gives '\0' at the end of the text, which is not ')', so an unclosed list is
        // reported here instead of as a bad element.
        if (pos_ >= text_.size()) Fail("')' expected");
        Value(depth + 1);
      }
      ++pos_;
      out_.WriteListEnd();
    } else if (c == '{') {
      ++pos_;
      std::vector<uint8_t> data;
      for (;;) {
        char h = Peek();
        if (h == '}') break;
        int hi = HexValue(h);
        // The second digit must follow the first directly; white space is allowed only between
        // bytes. At the end of the text Peek's '\0' is no hex digit, so an unclosed block fails
        // below.
        int lo = pos_ + 1 < text_.size() ? HexValue(text_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) Fail("Invalid binary value");
        data.push_back(static_cast<uint8_t>(hi << 4 | lo));
        pos_ += 2;
      }
      ++pos_;
      out_.WriteBinary(data.data(), static_cast<int64_t>(data.size()));
    } else {
      Fail(pos_ >= text_.size() ? "Unexpected end of file" : "Invalid property value");
    }
  }

  std::string text_;
  size_t pos_ = 0;
  TWriter& out_;
};

// Takes everything from the current position to the end, so a text form must be the last thing in
// its stream. An exhausted stream gives "".
std::string ReadRest(TStream& input) {
  int64_t size = input.GetSize() - input.GetPosition();
  std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  if (size > 0) input.ReadBuffer(text.data(), size);
  return text;
}

}  // namespace

// Guesses the format from at most 64 bytes and puts the position back, so the caller can read from
// the start again. Text is recognised by "object" in any case after an optional byte order mark
// and white space, all of which must fit in those bytes.
TStreamOriginalFormat TestStreamFormat(TStream& stream) {
  int64_t start = stream.GetPosition();
  char head[64];
  int64_t n = stream.Read(head, sizeof head);
  stream.SetPosition(start);
  std::string_view h(head, static_cast<size_t>(std::max<int64_t>(n, 0)));
  if (h.substr(0, 4) == "TPF0") return sofBinary;
  if (h.substr(0, 3) == "\xEF\xBB\xBF") h.remove_prefix(3);
  while (!h.empty() && (h[0] == ' ' || h[0] == '\t' || h[0] == '\r' || h[0] == '\n')) h.remove_prefix(1);
  return h.size() >= 6 && SameText(h.substr(0, 6), "object") ? sofText : sofUnknown;
}

void ObjectBinaryToText(TStream& input, TStream& output) {
  TReader in(input);
  in.ReadSignature();
  TextWriter(in, output).Object(0);
}

void ObjectTextToBinary(TStream& input, TStream& output) {
  TWriter out(output);
  TextParser(ReadRest(input), out).Form();
}

// Any format other than sofText writes binary, sofUnknown included.
void WriteComponent(TStream& stream, TComponent* root, TStreamOriginalFormat format) {
  if (format == sofText) {
    TMemoryStream binary;
    TWriter(binary).WriteRootComponent(root);
    // Writing leaves the position at the end, so it must be rewound before the conversion reads
    // it.
    binary.SetPosition(0);
    ObjectBinaryToText(binary, stream);
  } else {
    TWriter(stream).WriteRootComponent(root);
  }
}

// Detects the format at the current position and reads the tree; instance and owner go to
// ReadRootComponent unchanged. For text, the whole input is parsed before any component is
// touched, so a syntax error leaves instance as it was. Offsets in later read errors then refer to
// the temporary binary data, not to the text.
TComponent* ReadComponent(TStream& stream, TComponent* instance, TComponent* owner,
                          const TReader::TFindMethodEvent& findMethod) {
  auto read = [&](TStream& binary) {
    TReader reader(binary);
    reader.OnFindMethod = findMethod;
    return reader.ReadRootComponent(instance, owner);
  };
  switch (TestStreamFormat(stream)) {
    case sofBinary:
      return read(stream);
    case sofText: {
      TMemoryStream binary;
      ObjectTextToBinary(stream, binary);
      binary.SetPosition(0);
      return read(binary);
    }
    default:
      throw EReadError("Invalid stream format");
  }
}

// The form is built in memory first, so when streaming it raises, the file has not been touched.
void WriteComponentFile(const std::string& fileName, TComponent* root, TStreamOriginalFormat format) {
  TMemoryStream data;
  WriteComponent(data, root, format);
  data.SaveToFile(fileName);
}

TComponent* ReadComponentFile(const std::string& fileName, TComponent* instance, TComponent* owner) {
  TMemoryStream data;
  data.LoadFromFile(fileName);
  return ReadComponent(data, instance, owner);
}
