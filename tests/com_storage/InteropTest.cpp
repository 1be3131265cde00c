// Compound files exchanged with tools written elsewhere (olefile, libgsf's `gsf`), a
// hand-made version 4 file, and malformed files.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "StorageTestUtil.h"
#include "com/CompoundFile.h"
#include "com/Storage.h"

namespace {

using namespace stgtest;

// Both tools are looked for at fixed paths. One installed elsewhere counts as absent, and the
// tests or steps that need it are left out.
const char kPython[] = "/usr/bin/python3";
const char kGsf[] = "/usr/bin/gsf";

// Runs a shell command; returns its exit status and standard output.
int RunCommand(const std::string& command, std::string* output) {
  // Cleared first, so a caller can pass the same string to several commands, as the gsf test does.
  output->clear();
  // The pipe carries standard output alone. Callers append 2>&1 where error text should show in a
  // failure message, and 2>/dev/null where the bytes themselves are compared.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  // pclose gives the wait status rather than the bare exit code: on Linux a command that exits
  // with 1 yields 256. Callers therefore compare with 0 and nothing else; -1 means the pipe could
  // not be opened.
  return ::pclose(pipe);
}

bool HaveOlefile() {
  std::string out;
  // The interpreter is checked before a shell is started; running the import then shows whether
  // the module itself is there.
  return ::access(kPython, X_OK) == 0 && RunCommand(std::string(kPython) + " -c 'import olefile' 2>&1", &out) == 0;
}

// Every stream of a document as "path" -> contents, storages as "path/" -> empty.
void Walk(IStorage* stg, const std::string& prefix, std::map<std::string, std::vector<BYTE>>* out) {
  ComPtr<IEnumSTATSTG> e;
  // A failed ASSERT leaves this call of Walk but not its caller, so the test goes on with a partly
  // filled map.
  ASSERT_EQ(stg->EnumElements(0, nullptr, 0, &e), S_OK);
  STATSTG st{};
  // The count pointer may be null because one element is asked for; the enumerator refuses null
  // for larger requests.
  while (e->Next(1, &st, nullptr) == S_OK) {
    std::u16string name = st.pwcsName;
    // The name is copied and its task memory freed before the ASSERTs below, which may return
    // early and would otherwise leak it.
    CoTaskMemFree(st.pwcsName);
    std::string path = prefix + kinetra::Utf16ToUtf8(name.c_str());
    if (st.type == STGTY_STORAGE) {
      (*out)[path + "/"];
      ComPtr<IStorage> sub;
      ASSERT_EQ(stg->OpenStorage(name.c_str(), nullptr, kChildRead, nullptr, 0, &sub), S_OK) << path;
      Walk(sub.Get(), path + "/", out);
    } else {
      // Indexing the map creates the entry before the read, so an empty stream still appears with
      // an empty value.
      ASSERT_EQ(ReadStream(stg, name, &(*out)[path]), S_OK) << path;
    }
  }
}

// The document every interoperability test writes.
std::map<std::string, std::vector<BYTE>> SampleContents() {
  std::map<std::string, std::vector<BYTE>> m;
  // 4095 and 4096 lie on either side of the mini stream cutoff. 8 MB fills 16384 sectors of 512
  // bytes; at 128 entries per FAT sector that takes 128 FAT sectors, more than the 109 the header
  // can list.
  const size_t sizes[] = {0, 1, 4095, 4096, 100 * 1024, 8 * 1024 * 1024};
  // The size gives the name and the index gives the seed: "s4095" holds Pattern(4095, 2).
  for (size_t i = 0; i < std::size(sizes); ++i) m["s" + std::to_string(sizes[i])] = Pattern(sizes[i], i);
  // Indexing alone inserts an empty value; the trailing slash is what marks the key as a storage,
  // in the same form that Walk produces.
  m["sub/"];
  m["sub/inner"] = Pattern(5000, 10);
  m["sub/deeper/"];
  m["sub/deeper/x"] = Pattern(10, 11);
  // The name is UTF-8 for a word starting with a capital A umlaut, so it must survive conversion
  // to UTF-16 and back.
  m["sub/deeper/\xC3\x84rger"] = Pattern(64, 12);
  // Sizes run from 0 for e0 to 1170 for e39, all below the cutoff, which packs 40 small streams
  // into the mini stream.
  for (int i = 0; i < 40; ++i) m["sub/many/e" + std::to_string(i)] = Pattern(i * 30, 100 + i);
  m["sub/many/"];
  return m;
}

void WriteContents(IStorage* root, const std::map<std::string, std::vector<BYTE>>& contents) {
  for (const auto& [path, data] : contents) {
    // Storages are created on the way to the streams below them. A storage key with no stream
    // beneath it would thus never reach the file; each one in the sample has at least one.
    if (path.back() == '/') continue;
    ComPtr<IStorage> stg = root;
    size_t start = 0, slash;
    // Each turn descends one storage. For "sub/deeper/x" the slashes at 3 and 10 give "sub" and
    // "deeper", and start ends at 11, where the stream name "x" begins.
    while ((slash = path.find('/', start)) != std::string::npos) {
      std::u16string name = U(path.substr(start, slash - start));
      ComPtr<IStorage> sub;
      // Opening is tried first because creating with kChildCreate would replace an existing
      // storage and lose the streams written into it by earlier paths.
      HRESULT hr = stg->OpenStorage(name.c_str(), nullptr, kChildRW, nullptr, 0, &sub);
      if (hr == STG_E_FILENOTFOUND) hr = stg->CreateStorage(name.c_str(), kChildCreate, 0, 0, &sub);
      ASSERT_EQ(hr, S_OK) << path;
      // The handle on the parent is dropped here and the last one at the end of the path. Elements
      // open exclusively, so a handle kept any longer would make the next path through the same
      // storage fail.
      stg = sub;
      start = slash + 1;
    }
    ASSERT_EQ(WriteStream(stg.Get(), U(path.substr(start)), data), S_OK) << path;
  }
}

// The bytes all differ, so a field stored in the wrong byte order changes the text that olefile
// prints.
const CLSID kSampleClass = MakeGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

class InteropTest : public TempDir {
 protected:
  // Nothing is committed here: releasing the storage on return is what brings the document into
  // the file, so callers may read the path at once.
  std::string WriteSample(const std::string& name) {
    ComPtr<IStorage> stg;
    // EXPECT is used because ASSERT needs a function returning void; the null check below then
    // avoids calling through an empty pointer.
    EXPECT_EQ(StgCreateDocfile(WPath(name).c_str(), kCreateRoot, 0, &stg), S_OK);
    if (!stg) return Path(name);
    EXPECT_EQ(stg->SetClass(kSampleClass), S_OK);
    WriteContents(stg.Get(), SampleContents());
    return Path(name);
  }
};

TEST_F(InteropTest, OlefileReadsOurFiles) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
  std::string path = WriteSample("ours.stg");
  // olefile raises on any defect it can detect, then lists each element with the size
  // and CRC-32 of each stream.
  std::string script =
      "import olefile, sys, zlib\n"
      "o = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_UNSURE)\n"
      "print('class\t' + o.root.clsid)\n"
      "for p in o.listdir(streams=True, storages=True):\n"
      "    name = '/'.join(p)\n"
      "    if o.get_type(p) == olefile.STGTY_STORAGE:\n"
      "        print(name + '/')\n"
      "    else:\n"
      "        d = o.openstream(p).read()\n"
      "        print('%s\\t%d\\t%d' % (name, len(d), zlib.crc32(d)))\n";
  // The script goes through a file so that its quotes, tabs and newlines need no escaping for the
  // shell.
  WriteFile(Path("check.py"), std::vector<BYTE>(script.begin(), script.end()));
  std::string out;
  ASSERT_EQ(RunCommand(std::string(kPython) + " " + Path("check.py") + " " + path + " 2>&1", &out), 0) << out;
  std::map<std::string, std::string> expected;
  // The expected lines mirror the script's output, for example "sub/" for a storage and "s4096",
  // 4096 and the checksum joined by tabs for a stream. Maps on both sides make the listing order
  // irrelevant.
  for (const auto& [name, data] : SampleContents())
    expected[name] = name.back() == '/' ? name
                                        : name + "\t" + std::to_string(data.size()) + "\t" + std::to_string(Crc32(data));
  expected["class"] = "class\t0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  std::map<std::string, std::string> seen;
  std::istringstream lines(out);
  // The key is the text before the first tab. A storage line has no tab, so find gives npos and
  // the whole line is the key. Stray warnings become extra keys and fail the comparison.
  for (std::string line; std::getline(lines, line);) seen[line.substr(0, line.find('\t'))] = line;
  EXPECT_EQ(seen, expected);
}

TEST_F(InteropTest, GsfListsAndCatsOurFiles) {
  if (::access(kGsf, X_OK) != 0) GTEST_SKIP() << "gsf is not installed";
  std::string path = WriteSample("ours.stg");
  std::string out;
  ASSERT_EQ(RunCommand(std::string(kGsf) + " list " + path + " 2>&1", &out), 0) << out;
  for (const auto& [name, data] : SampleContents()) {
    // gsf lists a storage without the trailing slash and with size 0, so the expected text is
    // adapted to that.
    std::string bare = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    std::string size = name.back() == '/' ? "0" : std::to_string(data.size());
    // The leading space and the closing newline pin both ends: " 10 sub/deeper/x" cannot match
    // inside a longer size or a longer path.
    EXPECT_NE(out.find(" " + size + " " + bare + "\n"), std::string::npos) << bare << "\n" << out;
  }
  // These samples cover the last size in the mini stream, the first in ordinary sectors, the large
  // stream, and streams one and two storages deep.
  for (const std::string name : {"s4095", "s4096", "s8388608", "sub/inner", "sub/deeper/x"}) {
    ASSERT_EQ(RunCommand(std::string(kGsf) + " cat " + path + " " + name + " 2>/dev/null", &out), 0) << name;
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.end()), SampleContents()[name]) << name;
  }
}

TEST_F(InteropTest, WeReadFilesGsfWrites) {
  if (::access(kGsf, X_OK) != 0) GTEST_SKIP() << "gsf is not installed";
  // 8 MB needs more FAT sectors than the header lists: the file has a DIFAT sector.
  const size_t sizes[] = {0, 10, 4095, 4096, 70000, 8 * 1024 * 1024};
  std::string files;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string name = "f" + std::to_string(sizes[i]);
    WriteFile(Path(name), Pattern(sizes[i], i));
    files += " " + name;
  }
  std::string out;
  // Changing into the directory lets the files be named without a path, so the bare file names
  // become the stream names.
  ASSERT_EQ(RunCommand("cd " + dir_ + " && " + kGsf + " createole made.ole" + files + " 2>&1", &out), 0) << out;
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(WPath("made.ole").c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg),
            S_OK);
  std::map<std::string, std::vector<BYTE>> contents, expected;
  Walk(stg.Get(), "", &contents);
  // The whole maps are compared, so an element that gsf did not put there would fail the test as
  // surely as a missing one.
  for (size_t i = 0; i < std::size(sizes); ++i) expected["f" + std::to_string(sizes[i])] = Pattern(sizes[i], i);
  EXPECT_EQ(contents, expected);
}

// Needs no outside tool, so the full sample is still checked on machines where the tests above are
// skipped.
TEST_F(InteropTest, OurFilesReadBackWhole) {
  std::string path = WriteSample("ours.stg");
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(U(path).c_str(), nullptr, STGM_READ, nullptr, 0, &stg), S_OK);
  std::map<std::string, std::vector<BYTE>> contents;
  Walk(stg.Get(), "", &contents);
  EXPECT_EQ(contents, SampleContents());
}

uint32_t Get32(const std::vector<BYTE>& f, size_t at) {
  // Little-endian. The top byte is widened to unsigned before its shift because 0x80 or more
  // shifted by 24 would not fit in an int. No bounds are checked: at + 3 must lie inside f.
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}
// Four bytes are always replaced, so a value may cover two 16-bit fields: 0x0004003E at 0x18
// stores 3E 00 04 00, the minor version and then the major one.
void Put32(std::vector<BYTE>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Checks one sibling tree: binary-search order by the format's name order, no red node
// with a red child, and the same number of black nodes on every path. Returns the black
// height, or -1.
int CheckTree(const std::vector<BYTE>& dir, uint32_t id, std::u16string* lo, std::u16string* hi, int budget) {
  // This id means "no sibling". An empty subtree has black height 0, which is what the heights
  // above it are built from.
  if (id == 0xFFFFFFFF) return 0;
  // Entries are 128 bytes, so id 3 needs a directory of at least 512. Each level spends one of the
  // budget, so links that form a cycle end in -1 instead of recursing without limit.
  if (budget <= 0 || (id + 1) * 128 > dir.size()) return -1;
  const BYTE* e = dir.data() + id * 128;
  std::u16string name;
  // The length at 0x40 counts bytes including the terminator. "N0" stores 6, so the loop takes the
  // units at 0 and 2 and stops before the terminator.
  for (int i = 0; i + 2 < e[0x40]; i += 2) name += static_cast<char16_t>(e[i] | (e[i + 1] << 8));
  // The bounds come from all the ancestors, not just the parent, and are strict, so a duplicate
  // name fails as well.
  if ((lo && kinetra::cfb::CompareNames(*lo, name) >= 0) || (hi && kinetra::cfb::CompareNames(name, *hi) >= 0))
    return -1;
  bool red = e[0x43] == 0;
  uint32_t left = Get32(dir, id * 128 + 0x44), right = Get32(dir, id * 128 + 0x48);
  for (uint32_t c : {left, right})
    if (red && c != 0xFFFFFFFF && dir[c * 128 + 0x43] == 0) return -1;
  // This node's name becomes the upper bound on the left and the lower bound on the right. It is a
  // local, which is fine because both calls finish before it goes away.
  int l = CheckTree(dir, left, lo, &name, budget - 1);
  int r = CheckTree(dir, right, &name, hi, budget - 1);
  if (l < 0 || r < 0 || l != r) return -1;
  // Red nodes add nothing, so a lone black node gives 1 and stays at 1 with red children.
  return l + (red ? 0 : 1);
}

TEST_F(InteropTest, DirectoryTreesAreRedBlack) {
  // The counts sit at and around powers of two, where a balanced tree is full or has just started
  // a new level.
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 255, 256, 300}) {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(WPath("rb.stg").c_str(), kCreateRoot, 0, &stg), S_OK);
    // 7919 shares no factor with 1000, so the names stay distinct for these counts while arriving
    // out of order: N0, N919, N838 and so on.
    for (int i = 0; i < count; ++i) ASSERT_EQ(WriteStream(stg.Get(), U("N" + std::to_string(i * 7919 % 1000)), {}), S_OK);
    // The release writes the document; the file must not be read before it.
    stg.Reset();
    auto file = ReadFile(Path("rb.stg"));
    // Small files here have their FAT in sector 0 and the directory chained from the header.
    std::vector<BYTE> dir;
    // Sector s starts at (s + 1) * 512 because the header takes the first 512 bytes. Even 300
    // empty streams and the root need just 76 directory sectors, so one FAT sector of 128 entries
    // covers the chain. End and free markers stop the loop.
    for (uint32_t s = Get32(file, 0x30); s < 0xFFFFFFFA; s = Get32(file, 512 + 4 * s))
      dir.insert(dir.end(), file.begin() + (s + 1) * 512, file.begin() + (s + 2) * 512);
    // Entry 0 is the root storage, and its child field holds the id at the top of the sibling
    // tree.
    uint32_t top = Get32(dir, 0x4C);
    EXPECT_EQ(dir[top * 128 + 0x43], 1) << count;  // black root
    EXPECT_GT(CheckTree(dir, top, nullptr, nullptr, count + 1), 0) << count;
  }
}

// A version 4 file (4096-byte sectors) made by hand: FAT in sector 0, directory in 1,
// "big" (5000 bytes) in 2-3, mini FAT in 4, mini stream in 5 holding "small" (100 bytes).
std::vector<BYTE> Version4File() {
  constexpr size_t kSector = 4096;
  // Seven units of 4096 bytes: the header padded to a full sector, then sectors 0 to 5.
  std::vector<BYTE> f(7 * kSector, 0);
  const BYTE sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(sig), std::end(sig), f.begin());
  f[0x18] = 0x3E;
  f[0x1A] = 4;
  f[0x1C] = 0xFE;
  f[0x1D] = 0xFF;
  // Sizes are stored as shifts: 12 gives 4096-byte sectors, and 6 below gives 64-byte mini
  // sectors.
  f[0x1E] = 12;
  f[0x20] = 6;
  Put32(f, 0x28, 1);
  Put32(f, 0x2C, 1);
  Put32(f, 0x30, 1);
  Put32(f, 0x38, 4096);
  Put32(f, 0x3C, 4);
  Put32(f, 0x40, 1);
  Put32(f, 0x44, 0xFFFFFFFE);
  // The first of the 109 header slots points at the FAT in sector 0; the rest are marked free.
  Put32(f, 0x4C, 0);
  for (size_t i = 1; i < 109; ++i) Put32(f, 0x4C + 4 * i, 0xFFFFFFFF);
  auto sector = [&](size_t s) { return (s + 1) * kSector; };
  // Indexed by sector: 0 is marked as FAT, 1 ends the directory, 2 leads to 3 where "big" ends,
  // and 4 and 5 are chains of one sector.
  const uint32_t fat[] = {0xFFFFFFFD, 0xFFFFFFFE, 3, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE};
  for (size_t i = 0; i < kSector / 4; ++i) Put32(f, sector(0) + 4 * i, i < std::size(fat) ? fat[i] : 0xFFFFFFFF);
  auto entry = [&](size_t id, const std::u16string& name, BYTE type, uint32_t left, uint32_t right, uint32_t child,
                   uint32_t start, uint32_t size) {
    size_t at = sector(1) + id * 128;
    for (size_t k = 0; k < name.size(); ++k) f[at + 2 * k] = static_cast<BYTE>(name[k]);
    // Length in bytes with the terminator: "big" gives (3 + 1) * 2 = 8.
    f[at + 0x40] = static_cast<BYTE>((name.size() + 1) * 2);
    f[at + 0x42] = type;
    f[at + 0x43] = 1;
    Put32(f, at + 0x44, left);
    Put32(f, at + 0x48, right);
    Put32(f, at + 0x4C, child);
    Put32(f, at + 0x74, start);
    Put32(f, at + 0x78, size);
  };
  for (size_t id = 3; id < kSector / 128; ++id) {
    // Unused entries need explicit "none" links, since the zeros the file starts with would name
    // entry 0, the root.
    Put32(f, sector(1) + id * 128 + 0x44, 0xFFFFFFFF);
    Put32(f, sector(1) + id * 128 + 0x48, 0xFFFFFFFF);
    Put32(f, sector(1) + id * 128 + 0x4C, 0xFFFFFFFF);
  }
  // The root's start and size describe the mini stream: sector 5, 128 bytes, which is two mini
  // sectors.
  entry(0, u"Root Entry", 5, 0xFFFFFFFF, 0xFFFFFFFF, 1, 5, 128);
  // "big" is the root's child and has "small" on its right, because the shorter name sorts first.
  entry(1, u"big", 2, 0xFFFFFFFF, 2, 0xFFFFFFFF, 2, 5000);
  entry(2, u"small", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 100);
  auto big = Pattern(5000, 1), small = Pattern(100, 2);
  std::copy(big.begin(), big.end(), f.begin() + sector(2));
  // The 100 bytes of "small" need two mini sectors, so mini sector 0 leads to 1 and 1 ends the
  // chain.
  Put32(f, sector(4), 1);
  Put32(f, sector(4) + 4, 0xFFFFFFFE);
  for (size_t i = 2; i < kSector / 4; ++i) Put32(f, sector(4) + 4 * i, 0xFFFFFFFF);
  std::copy(small.begin(), small.end(), f.begin() + sector(5));
  return f;
}

TEST_F(InteropTest, ReadsVersion4Files) {
  auto file = Version4File();
  if (HaveOlefile()) {
    // The hand-made file is checked by an independent reader first.
    WriteFile(Path("v4.stg"), file);
    std::string out;
    ASSERT_EQ(RunCommand(std::string(kPython) +
                      " -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1], "
                      "raise_defects=olefile.DEFECT_UNSURE); print(len(o.openstream('big').read()), "
                      "len(o.openstream('small').read()))\" " +
                      Path("v4.stg") + " 2>&1",
                  &out),
              0)
        << out;
    EXPECT_EQ(out, "5000 100\n");
  }
  ComPtr<IStorage> stg;
  ASSERT_EQ(kinetra::OpenStorageOnMemory(file.data(), file.size(), STGM_READ, &stg), S_OK);
  std::map<std::string, std::vector<BYTE>> contents;
  Walk(stg.Get(), "", &contents);
  EXPECT_EQ(contents, (std::map<std::string, std::vector<BYTE>>{{"big", Pattern(5000, 1)}, {"small", Pattern(100, 2)}}));
}

// A small file of ours: FAT in sector 0, directory in 1 (root, "a" id 1, "big" id 2 at
// the top of the root's tree), mini FAT in 2, mini stream in 3, "big" in 4-13.
class MalformedTest : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(WPath("base.stg").c_str(), kCreateRoot, 0, &stg), S_OK);
    ASSERT_EQ(WriteStream(stg.Get(), u"a", Pattern(100, 1)), S_OK);
    ASSERT_EQ(WriteStream(stg.Get(), u"big", Pattern(5000, 2)), S_OK);
    stg.Reset();
    base_ = ReadFile(Path("base.stg"));
    // These checks pin the layout that the offsets in the tests below rely on. A header and 14
    // sectors make 15 * 512: FAT, directory, mini FAT, mini stream, and 10 sectors for 5000 bytes.
    // A writer that places things differently fails here, not in a puzzling case later.
    ASSERT_EQ(base_.size(), 15u * 512);
    ASSERT_EQ(Get32(base_, 0x30), 1u);
    ASSERT_EQ(Get32(base_, kDir + 0x4C), 2u);
    ASSERT_EQ(Get32(base_, kDir + 2 * 128 + 0x74), 4u);
  }
  // A file that opens is also walked and read in full, so S_OK from here goes with failures
  // recorded by Walk if an element cannot be read.
  static HRESULT Open(const std::vector<BYTE>& file) {
    ComPtr<IStorage> stg;
    HRESULT hr = kinetra::OpenStorageOnMemory(file.data(), file.size(), STGM_READ, &stg);
    if (SUCCEEDED(hr)) {
      std::map<std::string, std::vector<BYTE>> contents;
      Walk(stg.Get(), "", &contents);
    }
    return hr;
  }
  // Sector 0 and sector 1 as file offsets. The FAT entry of sector n is at kFat + 4 * n, and
  // directory entry n at kDir + n * 128.
  static constexpr size_t kFat = 512, kDir = 1024;
  std::vector<BYTE> base_;
};

TEST_F(MalformedTest, StructuralFaultsAreRefused) {
  // Each case overwrites four bytes of an intact file. For "chain ends early", sector 6 is marked
  // as the end, leaving "big" with sectors 4 to 6, 1536 bytes for a stream of 5000.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    HRESULT expected;
  } cases[] = {
      {"bad byte order", 0x1C, 0xFFFF0000 | 0xFEFF, STG_E_INVALIDHEADER},
      {"sector shift 10", 0x1E, 0x0006000A, STG_E_INVALIDHEADER},
      {"version 4 with 512-byte sectors", 0x18, 0x0004003E, STG_E_INVALIDHEADER},
      {"mini stream cutoff", 0x38, 512, STG_E_INVALIDHEADER},
      {"FAT count beyond the file", 0x2C, 0xFFFFFFFF, STG_E_READFAULT},
      {"FAT sector beyond the file", 0x4C, 5000, STG_E_READFAULT},
      {"directory beyond the file", 0x30, 70000, STG_E_READFAULT},
      {"directory on the FAT sector", 0x30, 0, STG_E_DOCFILECORRUPT},
      {"chain loops on itself", kFat + 4 * 4, 4, STG_E_DOCFILECORRUPT},
      {"chain loops back", kFat + 4 * 9, 5, STG_E_DOCFILECORRUPT},
      {"chain leaves the file", kFat + 4 * 5, 100000, STG_E_READFAULT},
      {"chain into a free sector", kFat + 4 * 5, 0xFFFFFFFF, STG_E_DOCFILECORRUPT},
      {"chain ends early", kFat + 4 * 6, 0xFFFFFFFE, STG_E_DOCFILECORRUPT},
      {"directory chain loops", kFat + 4 * 1, 1, STG_E_DOCFILECORRUPT},
      {"root not a root", kDir + 0x40, 0x0002'0016, STG_E_DOCFILECORRUPT},
      {"tree points at the root", kDir + 0x4C, 0, STG_E_DOCFILECORRUPT},
      {"sibling cycle", kDir + 128 + 0x44, 2, STG_E_DOCFILECORRUPT},
      {"sibling beyond the directory", kDir + 128 + 0x48, 4, STG_E_DOCFILECORRUPT},
      {"child id absurd", kDir + 0x4C, 0x7FFFFFFF, STG_E_DOCFILECORRUPT},
      {"unknown element type", kDir + 128 + 0x40, 0x0107'0004, STG_E_DOCFILECORRUPT},
      {"name length odd", kDir + 128 + 0x40, 0x0102'0003, STG_E_DOCFILECORRUPT},
      {"name length too long", kDir + 128 + 0x40, 0x0102'0042, STG_E_DOCFILECORRUPT},
      {"empty name", kDir + 128, 0, STG_E_DOCFILECORRUPT},
      {"stream larger than the file", kDir + 2 * 128 + 0x78, 0x7FFFFFFF, STG_E_READFAULT},
      {"stream larger than the format allows", kDir + 2 * 128 + 0x78, 0x80000001, STG_E_DOCFILECORRUPT},
      {"mini stream larger than the file", kDir + 0x78, 0x40000000, STG_E_READFAULT},
      {"small stream past the mini stream", kDir + 128 + 0x78, 4000, STG_E_DOCFILECORRUPT},
      {"small stream starts past the mini FAT", kDir + 128 + 0x74, 1000, STG_E_DOCFILECORRUPT},
      {"mini chain loops", 3 * 512, 0, STG_E_DOCFILECORRUPT},
      {"two streams share sectors", kDir + 128 + 0x78, 4096, STG_E_DOCFILECORRUPT},
  };
  for (const auto& c : cases) {
    auto file = base_;
    Put32(file, c.offset, c.value);
    // This case needs two changes: a size of 4096 takes "a" out of the mini stream, and start
    // sector 4 then puts it on the first sector of "big".
    if (std::string(c.what) == "two streams share sectors") Put32(file, kDir + 128 + 0x74, 4);
    EXPECT_EQ(Open(file), c.expected) << c.what;
  }
  // Duplicate names in one storage.
  auto file = base_;
  for (int k = 0; k < 6; ++k) file[kDir + 128 + 2 * 128 + k] = file[kDir + 2 * 128 + k];
  Put32(file, kDir + 128 + 0x44, 3);
  EXPECT_NE(Open(file), S_OK);
}

TEST_F(MalformedTest, VersionThreeSizeHighHalfIsIgnored) {
  auto file = base_;
  // The size field has 64 bits, and this fills its upper half. The low half still says 5000, which
  // is what the reader must use.
  Put32(file, kDir + 2 * 128 + 0x7C, 0xDEADBEEF);
  EXPECT_EQ(Open(file), S_OK);
}

TEST_F(MalformedTest, TruncatedFilesAreRefused) {
  struct Case {
    size_t size;
    HRESULT expected;
  } cases[] = {
      {0, STG_E_INVALIDHEADER},        {8, STG_E_INVALIDHEADER},      {511, STG_E_INVALIDHEADER},
      {512, STG_E_READFAULT},          {1024, STG_E_READFAULT},       {1536, STG_E_READFAULT},
      {2048, STG_E_READFAULT},         {4000, STG_E_READFAULT},       {base_.size() - 512, STG_E_READFAULT},
      {base_.size() - 400, S_OK},      {base_.size() - 1, S_OK},
  };
  // The last sector holds the final 392 bytes of "big". Cutting 512 bytes removes it whole and is
  // refused; cutting 400 leaves 112 bytes of it, and the file still opens.
  for (const auto& c : cases) {
    std::vector<BYTE> file(base_.begin(), base_.begin() + c.size);
    EXPECT_EQ(Open(file), c.expected) << c.size;
    // The same through the file system.
    WriteFile(Path("cut.stg"), file);
    ComPtr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(WPath("cut.stg").c_str(), nullptr, STGM_READ, nullptr, 0, &stg), c.expected) << c.size;
  }
  // A last sector cut short reads as zero-padded: the stream's bytes there are intact.
  std::vector<BYTE> file(base_.begin(), base_.end() - 1);
  // The lost byte is one of the 120 padding bytes after the stream's end, so the contents must
  // match exactly.
  ComPtr<IStorage> stg;
  ASSERT_EQ(kinetra::OpenStorageOnMemory(file.data(), file.size(), STGM_READ, &stg), S_OK);
  std::vector<BYTE> data;
  ASSERT_EQ(ReadStream(stg.Get(), u"big", &data), S_OK);
  EXPECT_EQ(data, Pattern(5000, 2));
}

// Peak resident memory of this process, in bytes, since the last ResetPeakMemory.
size_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Writing 5 lowers the recorded peak to the current resident size, not to zero. The temporary
// stream closes at the end of the statement, so the reset takes effect before the next one.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A 3 GB file (sparse: its tail reads as zeros) costs what its structures reach, whether it
// opens or is refused.
TEST_F(MalformedTest, LargeFilesAreReadOnlyWhereTheirStructuresReach) {
  constexpr off_t kSize = 3ll << 30;
  struct Case {
    const char* what;
    size_t validBytes;  // of base_, before the zeros
    HRESULT expected;
  } cases[] = {
      {"a small document at the start", base_.size(), S_OK},
      {"a header and nothing but zeros", 512, STG_E_DOCFILECORRUPT},
  };
  for (const auto& c : cases) {
    WriteFile(Path("large.stg"), std::vector<BYTE>(base_.begin(), base_.begin() + c.validBytes));
    // Extending with truncate allocates no disk blocks, so the test needs little space. The size
    // is six times the memory limit below, so loading the whole file would exceed it.
    ASSERT_EQ(::truncate(Path("large.stg").c_str(), kSize), 0);
    ResetPeakMemory();
    ComPtr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(WPath("large.stg").c_str(), nullptr, STGM_READ, nullptr, 0, &stg), c.expected) << c.what;
    EXPECT_LT(PeakMemory(), size_t{512} << 20) << c.what;
    if (stg) {
      std::vector<BYTE> data;
      ASSERT_EQ(ReadStream(stg.Get(), u"big", &data), S_OK);
      EXPECT_EQ(data, Pattern(5000, 2));
    }
  }
}

TEST_F(MalformedTest, GarbageIsRefused) {
  // Fixed seeds, here and in the next test, give the same bytes on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  for (size_t size : {100u, 512u, 4096u, 100000u}) {
    std::vector<BYTE> file(size);
    for (auto& b : file) b = static_cast<BYTE>(rng());
    EXPECT_EQ(Open(file), STG_E_INVALIDHEADER);
    // With a valid header and garbage after it.
    if (size >= 512) {
      std::copy(base_.begin(), base_.begin() + 512, file.begin());
      HRESULT hr = Open(file);
      EXPECT_TRUE(hr == STG_E_DOCFILECORRUPT || hr == STG_E_READFAULT) << hr;
    }
  }
}

TEST_F(MalformedTest, RandomDamageNeverBreaksTheReader) {
  std::mt19937 rng(12345);
  const HRESULT allowed[] = {S_OK, STG_E_INVALIDHEADER, STG_E_DOCFILECORRUPT, STG_E_READFAULT};
  for (int round = 0; round < 3000; ++round) {
    auto file = base_;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Mostly the header, FAT and directory, where damage matters most.
      size_t at = rng() % 2 ? rng() % (3 * 512) : rng() % file.size();
      file[at] = static_cast<BYTE>(rng());
    }
    HRESULT hr = Open(file);
    // S_OK is a fair result, since a changed byte may lie in stream data or padding, or keep its
    // old value. The round number in the message identifies the failing input.
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), hr), std::end(allowed)) << round << " " << hr;
  }
}

TEST(StorageDepth, NestingIsLimited) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRoot, 0, &root), S_OK);
  ComPtr<IStorage> level = root;
  // The root counts as depth 0, so kMaxDepth nested storages must succeed and the next one, below
  // the loop, must fail.
  for (int depth = 1; depth <= kinetra::cfb::kMaxDepth; ++depth) {
    ComPtr<IStorage> child;
    ASSERT_EQ(level->CreateStorage(u"d", kChildCreate, 0, 0, &child), S_OK) << depth;
    level = child;
  }
  ComPtr<IStorage> child;
  EXPECT_EQ(level->CreateStorage(u"d", kChildCreate, 0, 0, &child), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(WriteStream(level.Get(), u"bottom", {42}), S_OK);
  level.Reset();
  STATSTG st{};
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // The document was created without a name, so Stat is the way to learn the path for opening it a
  // second time.
  std::u16string path = st.pwcsName;
  CoTaskMemFree(st.pwcsName);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  ComPtr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, &reopened), S_OK);
  std::map<std::string, std::vector<BYTE>> contents;
  Walk(reopened.Get(), "", &contents);
  // One entry for each nested storage, plus the stream at the bottom.
  EXPECT_EQ(contents.size(), static_cast<size_t>(kinetra::cfb::kMaxDepth) + 1);
}

}  // namespace
