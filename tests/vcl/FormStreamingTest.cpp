/*
 * Checks that component trees survive being written and read in the binary and text form formats,
 * and that malformed input is refused with a fitting exception. A fixture builds one form in
 * memory; its tests write it, read it back as a second tree and often compare by writing again, so
 * equal output stands for equal trees. Further tests pass hand-built strings to the reader, the
 * format detection and the two converters. Tests that read components register the test classes
 * first, directly or through the fixture, because the reader creates components by class name. A
 * root created by a read belongs to the caller, while its children belong to the root.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "vcl/FormStreaming.h"

namespace {

std::string ToText(TComponent* root) {
  TStringStream s;
  WriteComponent(s, root, sofText);
  return s.GetDataString();
}

std::string ToBinary(TComponent* root) {
  TStringStream s;
  WriteComponent(s, root, sofBinary);
  return s.GetDataString();
}

// The format is not passed in: ReadComponent has to tell it from the data, so the same helper
// serves ToText and ToBinary output. With no existing root given, the result is a new tree, which
// the unique_ptr frees.
std::unique_ptr<TComponent> Read(const std::string& data) {
  TStringStream s(data);
  return std::unique_ptr<TComponent>(ReadComponent(s));
}

// Rebuilt before each test, so tests may change the form freely. Property values are chosen to
// differ from their defaults, since a value equal to its default would not be written and so would
// go untested.
class FormStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClasses();
    form = std::make_unique<TTestForm>(nullptr);
    form->SetName("Form1");
    thing = new TEverything(form.get());
    thing->SetName("Thing1");
    peer = new TPeer(form.get());  // after Thing1: its reference is a forward one
    peer->SetName("Peer1");
    peer->Value = 9;
    thing->SetFlag(true);
    thing->Count = -5;
    // Above 2147483647 but within 32 unsigned bits, so a path that squeezes it through a signed
    // 32-bit integer would change it.
    thing->Big = 4000000000u;
    thing->Kind = kdThird;
    thing->Options = {ooBeta, ooGamma};
    // Covers what the text format must escape or keep: the apostrophe is doubled, CR and LF become
    // #13#10 outside the quotes, and double quotes and UTF-8 bytes pass through as they are.
    thing->SetCaption("It's\r\n\"quoted\" \xC3\xBCn\xC3\xAF");
    thing->SetPeer(peer);
    thing->OnChange = BindMethod<void(TObject*)>(form.get(), "HandleChange");
    thing->GetSettings()->Level = 7;
    // Forty bytes are more than one line of hex output holds: the expected text has 32 bytes (00
    // to 1F) on the first line and the remaining 8 (20 to 27) on the second.
    for (int i = 0; i < 40; ++i) thing->GetBlob()->Bytes.push_back(static_cast<uint8_t>(i));
    thing->Wide = int64_t{1} << 40;
    thing->Strings = {"a", "b"};
  }

  std::unique_ptr<TTestForm> form;
  // Not owning: both components were created with the form as owner and are freed with it, so
  // neither may be deleted here or used after the form is gone.
  TEverything* thing;
  TPeer* peer;
};

// The exact text for the fixture's form, layout included. Any change to a value in SetUp, or to
// the order in which the test classes declare their properties, has to be matched here.
// Settings.Enabled is absent because it still holds its default, unlike Settings.Level.
const char* const kExpectedText =
    "object Form1: TTestForm\n"
    "  object Thing1: TEverything\n"
    "    Flag = True\n"
    "    Count = -5\n"
    "    Big = 4000000000\n"
    "    Kind = kdThird\n"
    "    Options = [ooBeta, ooGamma]\n"
    "    Caption = 'It''s'#13#10'\"quoted\" \xC3\xBCn\xC3\xAF'\n"
    "    Peer = Peer1\n"
    "    OnChange = HandleChange\n"
    "    Settings.Level = 7\n"
    "    Blob.data = {\n"
    "      000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
    "      2021222324252627}\n"
    "    Wide = 1099511627776\n"
    "    Strings = (\n"
    "      'a'\n"
    "      'b')\n"
    "  end\n"
    "  object Peer1: TPeer\n"
    "    Value = 9\n"
    "  end\n"
    "end\n";

TEST_F(FormStreaming, TextHasEveryKindInDeclarationOrderWithoutDefaults) {
  EXPECT_EQ(ToText(form.get()), kExpectedText);
}

TEST_F(FormStreaming, BinaryAndTextRoundTripByteForByte) {
  const std::string binary = ToBinary(form.get());
  const std::string text = ToText(form.get());
  // Asserted rather than expected, because the comparisons below mean little if the data is not
  // binary to begin with.
  ASSERT_EQ(binary.substr(0, 4), "TPF0");

  // Writing the tree that was read must give the same bytes again. Going from text to a tree to
  // binary also shows that the text form loses nothing the binary form holds.
  auto fromBinary = Read(binary);
  EXPECT_EQ(ToBinary(fromBinary.get()), binary);
  auto fromText = Read(text);
  EXPECT_EQ(ToText(fromText.get()), text);
  EXPECT_EQ(ToBinary(fromText.get()), binary);

  // The converters work from stream to stream without a component tree in the test's hands, and
  // must agree exactly with what the writer produces from the live form.
  TStringStream binIn(binary), textOut;
  ObjectBinaryToText(binIn, textOut);
  EXPECT_EQ(textOut.GetDataString(), text);
  TStringStream textIn(text), binOut;
  ObjectTextToBinary(textIn, binOut);
  EXPECT_EQ(binOut.GetDataString(), binary);
}

TEST_F(FormStreaming, ReadingRestoresValuesReferencesAndCallbacks) {
  auto root = Read(ToText(form.get()));
  auto* f = dynamic_cast<TTestForm*>(root.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetName(), "Form1");
  auto* t = dynamic_cast<TEverything*>(f->FindComponent("Thing1"));
  auto* p = dynamic_cast<TPeer*>(f->FindComponent("Peer1"));
  ASSERT_NE(t, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(t->GetFlag());
  EXPECT_EQ(t->Count, -5);
  EXPECT_EQ(t->Big, 4000000000u);
  EXPECT_EQ(t->Kind, kdThird);
  EXPECT_EQ(t->Options, (TOptions{ooBeta, ooGamma}));
  EXPECT_EQ(t->GetCaption(), thing->GetCaption());
  EXPECT_EQ(t->GetSettings()->Level, 7);
  EXPECT_TRUE(t->GetSettings()->Enabled);
  EXPECT_EQ(t->GetBlob()->Bytes, thing->GetBlob()->Bytes);
  EXPECT_EQ(t->Wide, int64_t{1} << 40);
  EXPECT_EQ(t->Strings, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->Value, 9);
  // The forward reference is resolved before Loaded, which every component gets once.
  EXPECT_EQ(t->GetPeer(), p);
  EXPECT_EQ(t->PeerAtLoaded, p);
  EXPECT_EQ(t->LoadedCalls, 1);
  // Both state flags are set only for the duration of a read; one left behind would make the
  // component look as if it were still being loaded.
  EXPECT_FALSE(t->GetComponentState().Contains(csLoading));
  EXPECT_FALSE(t->GetComponentState().Contains(csReading));
  // The callback is bound to the new root's method.
  ASSERT_TRUE(t->OnChange);
  t->OnChange(t);
  EXPECT_EQ(f->Changes, 1);
  EXPECT_EQ(f->LastSender, t);
  // The fixture's form has a HandleChange of its own, so its untouched counter shows that the call
  // went to the newly read form and not to the one that was written.
  EXPECT_EQ(form->Changes, 0);
  EXPECT_EQ(MethodName(t->OnChange), "HandleChange");
}

TEST_F(FormStreaming, DefaultsAreNotStored) {
  TTestForm bare(nullptr);
  bare.SetName("Bare");
  (new TEverything(&bare))->SetName("Plain");
  // Big has no default, so it is always stored; everything else holds its default.
  EXPECT_EQ(ToText(&bare),
            "object Bare: TTestForm\n"
            "  object Plain: TEverything\n"
            "    Big = 0\n"
            "  end\n"
            "end\n");
}

TEST_F(FormStreaming, CallbacksWithoutAMethodNameAreNotStored) {
  // A lambda can be called but has no published name to write, so the property is left out instead
  // of making the write fail.
  thing->OnChange = [](TObject*) {};
  EXPECT_EQ(ToText(form.get()).find("OnChange"), std::string::npos);
  // Binding yields an empty callback, not an exception, when the name is unknown or when the
  // method's signature differs from the one asked for.
  EXPECT_FALSE(BindMethod<void(TObject*)>(form.get(), "NoSuchMethod"));
  EXPECT_FALSE(BindMethod<void(TObject*)>(form.get(), "HandleValue"));  // other signature
}

// Values are compared with the ancestor's component of the same name instead of with the defaults.
// Count and Big match there and vanish, although Big is otherwise always stored; Kind was not set
// on the ancestor, so it stays. The ancestor has no Peer1, so the writer also meets a component
// without a counterpart.
TEST_F(FormStreaming, DescendentStoresOnlyDifferences) {
  TTestForm ancestor(nullptr);
  ancestor.SetName("Form1");
  auto* a = new TEverything(&ancestor);
  a->SetName("Thing1");
  a->Count = -5;
  a->Big = 4000000000u;
  TStringStream bin;
  TWriter(bin).WriteDescendent(form.get(), &ancestor);
  // Writing leaves the position at the end, and the converter reads from the current position.
  bin.SetPosition(0);
  TStringStream text;
  ObjectBinaryToText(bin, text);
  EXPECT_EQ(text.GetDataString().find("Count"), std::string::npos);
  EXPECT_EQ(text.GetDataString().find("Big"), std::string::npos);
  EXPECT_NE(text.GetDataString().find("Kind = kdThird"), std::string::npos);
}

// Components are matched by name: Thing1 is found in the target and filled in place, while Peer1
// is missing and gets created, hence two components. ReadComponent returns the root it was given,
// so the result must not be deleted as if it were new.
TEST_F(FormStreaming, ReadsIntoAnExistingRootAndItsOwnComponents) {
  const std::string text = ToText(form.get());
  TTestForm target(nullptr);
  auto* existing = new TEverything(&target);
  existing->SetName("Thing1");
  TStringStream s(text);
  EXPECT_EQ(ReadComponent(s, &target), &target);
  EXPECT_EQ(target.GetComponentCount(), 2);
  EXPECT_EQ(target.FindComponent("Thing1"), existing);
  EXPECT_EQ(existing->Count, -5);
  EXPECT_EQ(existing->GetPeer(), target.FindComponent("Peer1"));
}

TEST_F(FormStreaming, FilesInBothFormats) {
  // The process id keeps test processes running at the same time from sharing, and deleting, each
  // other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kinetra_vcl_forms_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (TStreamOriginalFormat format : {sofBinary, sofText}) {
    std::string path = (dir / (format == sofText ? "form.txt" : "form.bin")).string();
    WriteComponentFile(path, form.get(), format);
    // Only the path is passed, so the format has to be recognised from the content. Comparing as
    // text lets one expected string check both files.
    std::unique_ptr<TComponent> back(ReadComponentFile(path));
    EXPECT_EQ(ToText(back.get()), kExpectedText);
  }
  std::filesystem::remove_all(dir);
}

// Cuts the data at each length from 0 to one byte short of complete. Below 4 bytes the signature
// itself is incomplete; from there on the binary reader is called directly, so format detection
// plays no part in the refusal.
TEST_F(FormStreaming, EveryTruncationOfBinaryDataIsRefused) {
  const std::string binary = ToBinary(form.get());
  for (size_t n = 0; n < binary.size(); ++n) {
    SCOPED_TRACE(n);
    TStringStream s(binary.substr(0, n));
    if (n < 4) {
      EXPECT_THROW(ReadComponent(s), EReadError);
    } else {
      EXPECT_THROW(TReader(s).ReadRootComponent(nullptr), EReadError);
      // The converter needs a fresh stream, as the failed read has already consumed part of the
      // first one.
      TStringStream again(binary.substr(0, n)), out;
      EXPECT_THROW(ObjectBinaryToText(again, out), EReadError);
    }
  }
}

// Starts after the 4 signature bytes, so the data is still taken as binary. The low values hit end
// markers and value tags (0x01 opens a list, 0x0A binary data, 0x0C a long string), while 0x7F and
// 0xFF make lengths large. Nothing is expected of the outcome, because a changed byte can still
// form valid data; only an exception of another type, or a crash, fails the test.
TEST_F(FormStreaming, CorruptedBinaryDataNeverCrashes) {
  const std::string binary = ToBinary(form.get());
  for (size_t i = 4; i < binary.size(); ++i) {
    for (int value : {0x00, 0x01, 0x0A, 0x0C, 0x7F, 0xFF}) {
      std::string bad = binary;
      bad[i] = static_cast<char>(value);
      TStringStream s(bad);
      try {
        std::unique_ptr<TComponent> c(ReadComponent(s));
      } catch (const Exception&) {
      }
    }
  }
}

struct MalformedCase {
  const char* name;
  // A std::string, because the binary cases contain zero bytes that would end a C string early.
  std::string data;
  enum Expect { Parser, Read, ClassNotFound } expect;
};

std::string Bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// "TPF0", object Form1: TTestForm, then the given property bytes.
std::string BinForm(const std::string& props) {
  // Names carry a one-byte length in front: 9 for TTestForm, 5 for Form1. Nothing is added after
  // props, so callers supply the property name's length byte, the name, the tag and the value
  // themselves.
  return "TPF0" + Bin({9}) + "TTestForm" + Bin({5}) + "Form1" + props;
}

TEST(FormStreamingErrors, MalformedDataIsRefusedWithTheRightError) {
  RegisterTestClasses();
  // Opens two objects that tail closes again, so a case needs to supply just the one faulty
  // property line between them.
  const std::string head = "object Form1: TTestForm\n  object Thing1: TEverything\n";
  const std::string tail = "\n  end\nend\n";
  // Neither string closes its 5000 levels. The parser has to stop with an error of its own, since
  // unlimited recursion could exhaust the stack.
  std::string deepObjects, deepLists = head + "    Strings = ";
  for (int i = 0; i < 5000; ++i) deepObjects += "object A: TPeer\n";
  for (int i = 0; i < 5000; ++i) deepLists += "(";
  // Parser stands for text that breaks the grammar, Read for well-formed text that does not fit
  // the component, and for bad binary data. So 99999999999999999999, too big for 64 bits, is a
  // parser error, while 9999999999 parses and only fails to fit Count. Character code 1114112 is
  // one past the last Unicode code point. Lengths are little-endian: FF FF FF 7F claims 2147483647
  // bytes, which must not be believed when the stream holds none of them.
  const MalformedCase cases[] = {
      {"empty", "", MalformedCase::Read},
      {"not a form", "hello", MalformedCase::Read},
      {"truncated text", "object Form1: TTestForm\n", MalformedCase::Parser},
      {"truncated property", head + "    Count =", MalformedCase::Parser},
      {"bad number", head + "    Count = 12abc" + tail, MalformedCase::Parser},
      {"number too large", head + "    Count = 99999999999999999999" + tail, MalformedCase::Parser},
      {"unterminated string", head + "    Caption = 'abc\n" + tail, MalformedCase::Parser},
      {"bad character code", head + "    Caption = #1114112" + tail, MalformedCase::Parser},
      {"missing equals", head + "    Count 5" + tail, MalformedCase::Parser},
      {"bad symbol", head + "    Count = ?" + tail, MalformedCase::Parser},
      {"odd hex digits", head + "    Blob.data = {012}" + tail, MalformedCase::Parser},
      {"bad hex digit", head + "    Blob.data = {0G}" + tail, MalformedCase::Parser},
      {"unclosed set", head + "    Options = [ooBeta" + tail, MalformedCase::Parser},
      {"extra end", "object Form1: TTestForm\nend\nend\n", MalformedCase::Parser},
      {"missing end", "object Form1: TTestForm\n  object Thing1: TEverything\n  end\n", MalformedCase::Parser},
      {"bad object name", "object Form1: TTestForm\n  object 1x: TPeer\n  end\nend\n", MalformedCase::Parser},
      {"nested too deeply", deepObjects, MalformedCase::Parser},
      {"lists nested too deeply", deepLists, MalformedCase::Parser},
      {"unknown root class", "object X: TNoSuchClass\nend\n", MalformedCase::ClassNotFound},
      {"unknown child class", "object Form1: TTestForm\n  object X: TNoSuchClass\n  end\nend\n",
       MalformedCase::ClassNotFound},
      {"not a component class", "object Form1: TTestForm\n  object X: TSettings\n  end\nend\n",
       MalformedCase::ClassNotFound},
      {"unknown property", head + "    Bogus = 1" + tail, MalformedCase::Read},
      {"unknown nested property", head + "    Settings.Bogus = 1" + tail, MalformedCase::Read},
      {"read-only property", head + "    ReadOnly = 1" + tail, MalformedCase::Read},
      {"wrong value type", head + "    Flag = 3" + tail, MalformedCase::Read},
      {"binary for a string", head + "    Caption = {00}" + tail, MalformedCase::Read},
      {"string for binary data", head + "    Blob.data = 'x'" + tail, MalformedCase::Read},
      {"out of range", head + "    Count = 9999999999" + tail, MalformedCase::Read},
      {"unsigned out of range", head + "    Big = -1" + tail, MalformedCase::Read},
      {"unknown enum value", head + "    Kind = kdNope" + tail, MalformedCase::Read},
      {"unknown set element", head + "    Options = [ooNope]" + tail, MalformedCase::Read},
      {"unresolved reference", head + "    Peer = Nobody" + tail, MalformedCase::Read},
      {"reference of the wrong class", head + "    Peer = Thing1" + tail, MalformedCase::Read},
      {"unknown method", head + "    OnChange = NoSuchMethod" + tail, MalformedCase::Read},
      {"method of another signature", head + "    OnChange = HandleValue" + tail, MalformedCase::Read},
      {"duplicate names",
       "object Form1: TTestForm\n  object P: TPeer\n  end\n  object P: TPeer\n  end\nend\n", MalformedCase::Read},
      {"class mismatch of an existing root", "object Form1: TPeer\nend\n", MalformedCase::Read},
      {"signature only", "TPF0", MalformedCase::Read},
      {"huge binary length", BinForm(Bin({9}) + "Blob.data" + Bin({0x0A, 0xFF, 0xFF, 0xFF, 0x7F})),
       MalformedCase::Read},
      {"huge string length", BinForm(Bin({7}) + "Caption" + Bin({0x0C, 0xFF, 0xFF, 0xFF, 0xFF})),
       MalformedCase::Read},
      {"bad value tag", BinForm(Bin({5}) + "Count" + Bin({0x55, 0, 0, 0, 0})), MalformedCase::Read},
      {"name past the end", BinForm(Bin({200}) + "Count"), MalformedCase::Read},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestForm existing(nullptr);
    TStringStream s(c.data);
    // The class mismatch can only arise when a root is supplied; the other cases let the reader
    // create one.
    TComponent* instance = std::string(c.name) == "class mismatch of an existing root" ? &existing : nullptr;
    try {
      std::unique_ptr<TComponent> root(ReadComponent(s, instance));
      // With a supplied root the returned pointer is the local object, which the unique_ptr must
      // not delete.
      if (instance) (void)root.release();
      ADD_FAILURE() << "accepted";
    } catch (const EParserError& e) {
      // The first matching handler wins, so the more specific exceptions stay ahead of EReadError.
      // A type not listed here escapes and is reported by the test framework as a failure.
      EXPECT_EQ(c.expect, MalformedCase::Parser) << e.Message;
      EXPECT_NE(e.Message.find("on line"), std::string::npos) << e.Message;
    } catch (const EClassNotFound& e) {
      EXPECT_EQ(c.expect, MalformedCase::ClassNotFound) << e.Message;
    } catch (const EReadError& e) {
      EXPECT_EQ(c.expect, MalformedCase::Read) << e.Message;
    }
  }
}

TEST(FormStreamingErrors, MessagesNameThePlace) {
  RegisterTestClasses();
  // Returns a fixed word when nothing is thrown, so input that is wrongly accepted shows up as a
  // plain mismatch in the comparisons below.
  auto message = [](const std::string& text) -> std::string {
    TStringStream s(text);
    try {
      std::unique_ptr<TComponent> root(ReadComponent(s));
    } catch (const Exception& e) {
      return e.Message;
    }
    return "accepted";
  };
  // Lines and columns count from 1, and the position is where the number starts: four spaces, then
  // "Count = " takes columns 5 to 12, so 12abc begins at 13.
  EXPECT_EQ(message("object Form1: TTestForm\n  object T: TEverything\n    Count = 12abc\n  end\nend\n"),
            "Invalid number on line 3, column 13");
  // The 52 characters are exactly the expected text; whatever the message adds after it is left
  // open.
  EXPECT_EQ(message("object Form1: TTestForm\n  object T: TEverything\n    Bogus = 1\n  end\nend\n").substr(0, 52),
            "Error reading T.Bogus: Property Bogus does not exist");
  // References may point forward, so a missing name is certain only once the tree has been read.
  // The message must still name the component and property where it was used.
  EXPECT_EQ(message("object Form1: TTestForm\n  object T: TEverything\n    Peer = Nobody\n  end\nend\n"),
            "Error reading T.Peer: Unresolved reference to Nobody");
}

TEST(FormStreamingErrors, FailedReadIntoAnExistingRootFreesWhatItCreated) {
  RegisterTestClasses();
  TTestForm target(nullptr);
  auto* kept = new TPeer(&target);
  kept->SetName("Kept");
  TStringStream s(
      "object Form1: TTestForm\n  object New1: TPeer\n  end\n  object Kept: TPeer\n    Value = 4\n  end\n"
      "  object New2: TEverything\n    Peer = Missing\n  end\nend\n");
  // The missing reference belongs to the last object, so New1 and New2 both exist by the time the
  // read fails. Both must be removed again, while Kept, which was there before, stays. Whether its
  // Value is rolled back is not checked.
  EXPECT_THROW(ReadComponent(s, &target), EReadError);
  EXPECT_EQ(target.GetComponentCount(), 1);
  EXPECT_EQ(target.GetComponent(0), kept);
  // The error path has to clear the loading state too, because these components live on after the
  // failure.
  EXPECT_FALSE(kept->GetComponentState().Contains(csLoading));
  EXPECT_FALSE(target.GetComponentState().Contains(csLoading));
}

// A form designer's forms: components read into a root in design state are in design state
// while their properties are read, and callbacks may name methods the root's class lacks
// when the reader is given them (without a body: the callback keeps its name and calling it
// does nothing).
TEST(FormStreamingDesign, ComponentsOfADesignedRootAndMethodsTheReaderIsGiven) {
  RegisterTestClasses();
  TTestForm designed(nullptr);
  designed.SetDesigning(true);
  TStringStream s("object Form1: TTestForm\n  object Thing1: TEverything\n    OnChange = NotWrittenYet\n  end\n"
                  "end\n");
  std::vector<std::string> asked;
  // The signature has to equal that of OnChange, as a method of another type would not fit. The
  // finder hands out this object's address, so it is declared outside the lambda and outlives the
  // calls made through it.
  const TMethodInfo bodiless{"NotWrittenYet", typeid(void(TObject*)), nullptr};
  ReadComponent(s, &designed, nullptr, [&](const std::string& name, const TPropInfo& callback) {
    asked.push_back(name + ":" + callback.Name);
    return name == bodiless.Name ? &bodiless : nullptr;
  });
  // The finder is asked once, and is told both the method name and the property that wants it.
  EXPECT_EQ(asked, std::vector<std::string>{"NotWrittenYet:OnChange"});
  auto* thing = dynamic_cast<TEverything*>(designed.FindComponent("Thing1"));
  ASSERT_NE(thing, nullptr);
  EXPECT_TRUE(thing->GetComponentState().Contains(csDesigning));
  EXPECT_EQ(MethodName(thing->OnChange), "NotWrittenYet");
  thing->OnChange(thing);
  EXPECT_EQ(designed.Changes, 0);
  // The name survives being written again, so a form can be saved before the method has a body.
  EXPECT_NE(ToText(&designed).find("OnChange = NotWrittenYet"), std::string::npos);

  // Without the finder the name is an error; methods the root publishes need none.
  TStringStream again("object Form1: TTestForm\n  object Thing1: TEverything\n    OnChange = NotWrittenYet\n  end\n"
                      "end\n");
  TTestForm live(nullptr);
  EXPECT_THROW(ReadComponent(again, &live), EReadError);
  TStringStream published("object Form1: TTestForm\n  object Thing1: TEverything\n    OnChange = HandleChange\n"
                          "  end\nend\n");
  // The root's own methods are looked up first, so this finder must not be reached for
  // HandleChange; being called is itself the failure.
  ReadComponent(published, &live, nullptr, [](const std::string&, const TPropInfo&) -> const TMethodInfo* {
    ADD_FAILURE() << "asked for a published method";
    return nullptr;
  });
  auto* liveThing = dynamic_cast<TEverything*>(live.FindComponent("Thing1"));
  ASSERT_NE(liveThing, nullptr);
  EXPECT_FALSE(liveThing->GetComponentState().Contains(csDesigning));
  liveThing->OnChange(liveThing);
  EXPECT_EQ(live.Changes, 1);
}

TEST(FormStreamingErrors, StreamFormatDetection) {
  // The text sample puts a UTF-8 byte order mark, spaces and a line break before the keyword, all
  // of which detection must skip. The last one is a letter short of "object" and must not pass as
  // text.
  TStringStream bin("TPF0\x05"), text("\xEF\xBB\xBF  \n object X: TPeer"), other("objec");
  EXPECT_EQ(TestStreamFormat(bin), sofBinary);
  EXPECT_EQ(TestStreamFormat(text), sofText);
  EXPECT_EQ(TestStreamFormat(other), sofUnknown);
  // Detection only peeks: the position is put back, so a reader that follows starts at the
  // beginning.
  EXPECT_EQ(text.GetPosition(), 0);
}

}  // namespace

namespace {

TEST(FormConverters, ValuesKeepTheirTextAndSmallestEncoding) {
  // Longer than the 255 characters a one-byte length can count, which forces the long string form.
  const std::string longText(300, 'x');
  struct Case {
    std::string text;
    std::string binary;  // value bytes after the tag
  };
  auto b = [](std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += static_cast<char>(x);
    return s;
  };
  // The binary strings begin with the tag. Integers take the smallest signed size that fits: 127
  // is 02 7F, but 128 needs two bytes, 03 80 00, and 2147483648 needs eight. The length 300 is
  // 0x12C, stored as 2C 01 00 00. Sets end with an empty name and lists with a zero byte, so the
  // nested list closes with two zeros. The texts must be laid out just as the converter writes
  // them, since they are compared on the way back.
  const Case cases[] = {
      {"0", b({0x02, 0x00})},
      {"-128", b({0x02, 0x80})},
      {"127", b({0x02, 0x7F})},
      {"128", b({0x03, 0x80, 0x00})},
      {"-32769", b({0x04, 0xFF, 0x7F, 0xFF, 0xFF})},
      {"-2147483648", b({0x04, 0x00, 0x00, 0x00, 0x80})},
      {"2147483648", b({0x13, 0, 0, 0, 0x80, 0, 0, 0, 0})},
      {"-9223372036854775808", b({0x13, 0, 0, 0, 0, 0, 0, 0, 0x80})},
      {"''", b({0x06, 0x00})},
      {"''''", b({0x06, 0x01, '\''})},
      {"#0'a'#9", b({0x06, 0x03, 0x00, 'a', 0x09})},
      {"'" + longText + "'", b({0x0C, 0x2C, 0x01, 0x00, 0x00}) + longText},
      {"True", b({0x09})},
      {"False", b({0x08})},
      {"nil", b({0x0D})},
      {"Other.Name", b({0x07, 0x0A}) + "Other.Name"},
      {"[]", b({0x0B, 0x00})},
      {"[a, b]", b({0x0B, 0x01, 'a', 0x01, 'b', 0x00})},
      {"{}", b({0x0A, 0, 0, 0, 0})},
      {"{\n    00FF}", b({0x0A, 2, 0, 0, 0, 0x00, 0xFF})},
      {"()", b({0x01, 0x00})},
      {"(\n    1\n    (\n      'x'))", b({0x01, 0x02, 0x01, 0x01, 0x06, 0x01, 'x', 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = "object A: TX\n  P = " + c.text + "\nend\n";
    TStringStream in(text), bin;
    ObjectTextToBinary(in, bin);
    // The two closing zeros end the object's property list and its list of children, which is
    // empty.
    const std::string expected = "TPF0" + b({2}) + "TX" + b({1}) + "A" + b({1}) + "P" + c.binary + b({0, 0});
    EXPECT_EQ(bin.GetDataString(), expected);
    bin.SetPosition(0);
    TStringStream back;
    ObjectBinaryToText(bin, back);
    EXPECT_EQ(back.GetDataString(), text);
  }
}

// Only the two results are compared, so this fixes that the spellings are equivalent, not the
// bytes themselves. $7F is 127, and #228 is U+00E4, which is C3 A4 in UTF-8. Indentation and a
// final line break make no difference either.
TEST(FormConverters, TextInputVariantsGiveTheSameBinary) {
  // Case of keywords, hexadecimal numbers, #n codes above 127, unnamed objects.
  TStringStream a("OBJECT TX\n P = $7F\n Q = TRUE\n R = #228'x'\nEND"), binA;
  ObjectTextToBinary(a, binA);
  TStringStream b("object TX\n  P = 127\n  Q = True\n  R = '\xC3\xA4x'\nend\n"), binB;
  ObjectTextToBinary(b, binB);
  EXPECT_EQ(binA.GetDataString(), binB.GetDataString());
}

}  // namespace
