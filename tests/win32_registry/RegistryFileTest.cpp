// The registry file format on its own: round trip of odd names and data, the readable forms,
// and refusal of every truncation and of malformed lines.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "RegistryTestUtil.h"
#include "win32/RegistryTree.h"

using namespace kinetra::registry;

namespace {

// Puts the difficult cases into one key: names holding the format's own delimiters, a newline,
// characters outside ASCII and string data that lacks its NUL. The Users root gets a key without
// values, which must survive too.
Tree SampleTree() {
  Tree tree;
  Key& user = tree.RootKey(Root::CurrentUser);
  Key* odd = user.AddSubkey(u"Name with ] [ % \" = ; and \n newline")->AddSubkey(u"\u00dcber \U0001F600");
  odd->lastWrite = 133000000000000000ull;
  odd->SetValue(u"", REG_SZ, StringBytes(u"default"));
  odd->SetValue(u"Merit", REG_DWORD, DwordBytes(0x00200000));
  odd->SetValue(u"Raw", REG_BINARY, {0xDE, 0xAD, 0x00});
  // The length is explicit because the text contains NULs: x, an empty string and y with their
  // terminators take five units, the list's final NUL is the sixth. Passing false keeps
  // StringBytes from adding another.
  odd->SetValue(u"multi", REG_MULTI_SZ, StringBytes(std::u16string_view(u"x\0\0y\0\0", 6), false));
  odd->SetValue(u"sz without NUL", REG_SZ, StringBytes(u"ab", false));
  // An unpaired low surrogate has no UTF-8 form, so the file must escape it; the percent sign
  // beside it checks that the escape character is itself escaped.
  const char16_t lone[] = {0xDC00, u'%', 0};
  odd->SetValue(lone, REG_EXPAND_SZ, StringBytes(lone));
  odd->SetValue(u"Path [x]", REG_SZ, StringBytes(u"C:\\Media\\[1].avi"));
  tree.RootKey(Root::Users).AddSubkey(u"Empty");
  return tree;
}

// Flattens a key and its descendants into one comparable string. A key with a five-unit name, time
// 7 and no values or subkeys gives "[5:7]". Names enter by length only; their content is covered
// by comparing the formatted text.
std::string Dump(const Key& key) {
  std::string out = "[" + std::to_string(key.Name().size()) + ":" + std::to_string(key.lastWrite);
  for (const Value& v : key.Values()) {
    out += " v" + std::to_string(v.name.size()) + "/" + std::to_string(v.type) + "/";
    for (BYTE b : v.data) out += std::to_string(b) + ",";
  }
  for (const auto& sub : key.Subkeys()) out += Dump(*sub);
  return out + "]";
}

TEST(RegistryFile, FormatAndParseRoundTrip) {
  const Tree tree = SampleTree();
  const std::string text = FormatFile(tree);
  Tree parsed;
  ParseError error;
  ASSERT_TRUE(ParseFile(text, parsed, &error)) << error.line << ": " << error.reason << "\n" << text;
  for (size_t i = 0; i < kRootCount; ++i) EXPECT_EQ(Dump(*parsed.roots[i]), Dump(*tree.roots[i]));
  // Formatting the parsed tree again must give identical bytes, which also covers names and order.
  EXPECT_EQ(FormatFile(parsed), text);

  // Readable where the data allows it, raw bytes where it does not.
  EXPECT_NE(text.find("\n\"Merit\"=dword:0x00200000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n@=sz:\"default\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"Raw\"=hex:dead00\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"multi\"=multi_sz:\"x\",\"\",\"y\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"sz without NUL\"=hex(1):61006200\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"%udc00%25\"=expand_sz:\"%udc00%25\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"Path [x]\"=sz:\"C:\\Media\\[1].avi\"\n"), std::string::npos);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Name with %5d %5b %25 %22 = ; and %0a newline] "), std::string::npos);
}

TEST(RegistryFile, EveryTruncationIsRefused) {
  const std::string text = FormatFile(SampleTree());
  // Starts with the empty text and ends with the one that lacks just the final newline.
  for (size_t length = 0; length < text.size(); ++length) {
    Tree parsed;
    EXPECT_FALSE(ParseFile(std::string_view(text).substr(0, length), parsed, nullptr)) << length;
  }
}

TEST(RegistryFile, MalformedLinesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    size_t line;
  };
  const Case cases[] = {
      {"KINETRA-REGISTRY 2\nEND\n", 1},
      {"KINETRA-REGISTRY 1\n\"v\"=dword:0x00000001\nEND\n", 2},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS\\a] x\nEND\n", 2},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS\\a]\nEND\n", 2},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS\\\\a] 0\nEND\n", 2},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS\\a%zz] 0\nEND\n", 2},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS\\a%80] 0\nEND\n", 2},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=dword:0x0001\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=qword:0x00000001\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=hex:abc\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=hex(x):ab\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=hex(99999999999):ab\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=text:\"a\"\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=sz:\"a\" \nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=sz:\"a%00b\"\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=sz:\"a\tb\"\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=multi_sz:\"a\"\"b\"\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=sz:\"%ud800\"\n\"V\"=sz:\"\"\nEND\n", 4},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"\"=sz:\"a\"\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\n\"v\"=sz:\"%u0041\"\nEND\n", 3},
      {"KINETRA-REGISTRY 1\n[HKEY_USERS] 0\nEND\nEND\n", 4},
  };
  for (const Case& c : cases) {
    Tree parsed;
    ParseError error;
    EXPECT_FALSE(ParseFile(c.text, parsed, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << error.reason;
  }
}

TEST(RegistryFile, CommentsBlankLinesAndMissingParentsAreAccepted) {
  const char* text =
      "KINETRA-REGISTRY 1\n"
      "; written by hand\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID] 5\n"
      "@=sz:\"\"\n"
      "\"Empty\"=multi_sz:\n"
      "END\n"
      "\n";
  Tree parsed;
  ASSERT_TRUE(ParseFile(text, parsed, nullptr));
  Key* software = parsed.RootKey(Root::LocalMachine).FindSubkey(u"SOFTWARE");
  ASSERT_NE(software, nullptr);
  // The file has no line for Classes, so the parser must have created it on the way to CLSID.
  // Looking it up as CLASSES shows that case does not matter.
  Key* clsid = software->FindSubkey(u"CLASSES")->FindSubkey(u"CLSID");
  ASSERT_NE(clsid, nullptr);
  EXPECT_EQ(clsid->lastWrite, 5u);
  ASSERT_NE(clsid->FindValue(u"EMPTY"), nullptr);
  // A multi_sz without strings still holds the list's terminating NUL, two zero bytes.
  EXPECT_EQ(clsid->FindValue(u"EMPTY")->data, StringBytes(u""));
  EXPECT_EQ(clsid->FindValue(u"")->data, StringBytes(u""));
}

// A file whose one key line nests `depth` levels below HKEY_USERS.
std::string NestedFile(size_t depth) {
  std::string text = "KINETRA-REGISTRY 1\n[HKEY_USERS";
  for (size_t i = 0; i < depth; ++i) text += "\\k";
  return text + "] 7\nEND\n";
}

// Runs work on a thread with a 64 KB stack, where a recursion over hundreds of keys overflows.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes, so the
  // work travels through the void pointer.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Only the address of work is passed; joining before the return keeps it valid while the thread
  // runs.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(RegistryFile, KeysDeeperThanTheLimitAreRefusedAsDamage) {
  // One level past the limit checks the boundary; 20000 levels check that the refusal comes before
  // the depth can do harm.
  for (const size_t depth : {kMaxKeyDepth + 1, size_t{20000}}) {
    Tree parsed;
    ParseError error;
    EXPECT_FALSE(ParseFile(NestedFile(depth), parsed, &error)) << depth;
    EXPECT_EQ(error.line, 2u);
    EXPECT_EQ(error.reason, "key nested too deep");
  }
}

TEST(RegistryFile, TheDeepestKeysAreWrittenAndFreedWithoutRecursion) {
  const std::string text = NestedFile(kMaxKeyDepth);
  // Lives outside the lambda so the result can be examined after the small thread has ended.
  std::string written;
  OnSmallStack([&] {
    Tree parsed;
    ParseError error;
    ASSERT_TRUE(ParseFile(text, parsed, &error)) << error.reason;
    written = FormatFile(parsed);
  });
  // Every level gets its own line, and the deepest names the whole path.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), static_cast<ptrdiff_t>(kMaxKeyDepth + 5));
  // Cuts off the 19 characters of the header line and the 4 of "END\n", leaving the key line with
  // its newline.
  EXPECT_NE(written.find(text.substr(19, text.size() - 19 - 4)), std::string::npos);

  // A tree built in memory may be far deeper than a file allows; freeing it must not recurse.
  OnSmallStack([] {
    auto tree = std::make_unique<Tree>();
    Key* key = &tree->RootKey(Root::Users);
    // AddSubkey returns the new child, so each round goes one level deeper without recursion in
    // the test itself.
    for (int i = 0; i < 100000; ++i) key = key->AddSubkey(u"k");
    tree.reset();
  });
}

TEST(RegistryFile, CaseFolding) {
  // Most letters here move by a fixed offset, but U+00FF maps to U+0178, outside Latin-1, and
  // U+0451 to U+0401. The division sign U+00F7 lies among the lowercase letters and must stay:
  // subtracting 0x20 would make it the multiplication sign. U+00DF stays as well.
  EXPECT_EQ(FoldCase(u"aZ\u00e9\u00ff\u03b1\u0436\u0451\u00f7\u00df"), u"AZ\u00c9\u0178\u0391\u0416\u0401\u00f7\u00df");
}

}  // namespace
