/*
 * Exercises structured storage through its COM interfaces: documents are created, changed,
 * released or committed, and then reopened to see what reached the file. Most checks depend on
 * that order, because a direct document is written at the latest when its last object is released,
 * while a transacted one keeps changes only after Commit. Elements open exclusively, so handles
 * are reset before the same element is opened again, often through a helper. Expected listings
 * follow the directory's order, by length and then without regard to case, not the order of
 * creation.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "StorageTestUtil.h"
#include "com/Storage.h"

namespace {

using namespace stgtest;

class StorageTest : public TempDir {};

TEST_F(StorageTest, StreamsOfEverySizeRoundTrip) {
  // The sizes surround the two boundaries of the format: 64 bytes, one mini sector, and 4096,
  // where a stream moves from the mini stream to ordinary sectors.
  const size_t sizes[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 100 * 1024, 8 * 1024 * 1024};
  auto path = WPath("sizes.stg");
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateRoot, 0, &stg), S_OK);
    for (size_t i = 0; i < std::size(sizes); ++i)
      ASSERT_EQ(WriteStream(stg.Get(), U("s" + std::to_string(sizes[i])), Pattern(sizes[i], i)), S_OK);
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);
  ComPtr<IStorage> stg;
  // A new object is opened from the file, so the data below cannot come from the state of the
  // writer, which the closed scope has released.
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg), S_OK);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::vector<BYTE> data;
    ASSERT_EQ(ReadStream(stg.Get(), U("s" + std::to_string(sizes[i])), &data), S_OK) << sizes[i];
    EXPECT_EQ(data, Pattern(sizes[i], i)) << sizes[i];
  }
}

TEST_F(StorageTest, NestedStoragesClassesAndManyEntries) {
  auto path = WPath("nested.stg");
  const CLSID clsid = MakeGuid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateRoot, 0, &root), S_OK);
    ASSERT_EQ(root->SetClass(clsid), S_OK);
    ComPtr<IStorage> level = root;
    for (int depth = 0; depth < 8; ++depth) {
      ComPtr<IStorage> child;
      ASSERT_EQ(level->CreateStorage(U("level" + std::to_string(depth)).c_str(), kChildCreate, 0, 0, &child), S_OK);
      // Sizes grow from 100 to 7100 bytes, so the streams from depth 4 on, at 4100 bytes, lie in
      // ordinary sectors and the earlier ones in the mini stream.
      ASSERT_EQ(WriteStream(child.Get(), u"data", Pattern(100 + depth * 1000, depth)), S_OK);
      ASSERT_EQ(child->SetStateBits(0x5A00 + depth, 0xFFFFFFFF), S_OK);
      // Moving down drops the handle on the level above, so each parent is released while its
      // child is still in use.
      level = child;
    }
    ComPtr<IStorage> many;
    ASSERT_EQ(root->CreateStorage(u"many", kChildCreate, 0, 0, &many), S_OK);
    // The index is both size and seed, so a mix-up between any two of the 500 streams shows up as
    // wrong length or contents.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(WriteStream(many.Get(), U("item" + std::to_string(i)), Pattern(i, i)), S_OK);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  STATSTG st{};
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.clsid, clsid);
  // For a root, Stat reports the path it was opened with.
  EXPECT_EQ(std::u16string(st.pwcsName), path);
  CoTaskMemFree(st.pwcsName);
  // "many" was created last but has four letters against the six of "level0", so it is listed
  // first.
  EXPECT_EQ(List(root.Get()), (std::vector<std::string>{"many/", "level0/"}));

  ComPtr<IStorage> level = root;
  for (int depth = 0; depth < 8; ++depth) {
    ComPtr<IStorage> child;
    // Created in lower case and opened in upper case; "Data" below does the same for a stream.
    ASSERT_EQ(level->OpenStorage(U("LEVEL" + std::to_string(depth)).c_str(), nullptr, kChildRead, nullptr, 0, &child),
              S_OK);
    std::vector<BYTE> data;
    ASSERT_EQ(ReadStream(child.Get(), u"Data", &data), S_OK);
    EXPECT_EQ(data, Pattern(100 + depth * 1000, depth));
    // Without the name there is no task memory to free on each turn.
    ASSERT_EQ(child->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.grfStateBits, 0x5A00u + depth);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STORAGE));
    level = child;
  }
  ComPtr<IStorage> many;
  ASSERT_EQ(root->OpenStorage(u"many", nullptr, kChildRead, nullptr, 0, &many), S_OK);
  auto names = List(many.Get());
  ASSERT_EQ(names.size(), 500u);
  // Enumeration follows the directory's order: by length, then case-insensitively.
  EXPECT_EQ(names.front(), "item0");
  EXPECT_EQ(names.back(), "item499");
  // A step of 37 samples 14 streams across the tree, from 0 to 481.
  for (int i = 0; i < 500; i += 37) {
    std::vector<BYTE> data;
    ASSERT_EQ(ReadStream(many.Get(), U("ITEM" + std::to_string(i)), &data), S_OK);
    EXPECT_EQ(data, Pattern(i, i));
  }
}

TEST_F(StorageTest, NamesAreCheckedAndComparedWithoutCase) {
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRoot, 0, &stg), S_OK);
  ComPtr<IStream> s;
  // The limit is 31 characters: with the terminator that fills the 32 units of a directory entry's
  // name. A control character at the start is allowed, while the separators and "!" are not.
  struct Case {
    std::u16string name;
    HRESULT expected;
  } cases[] = {
      {u"", STG_E_INVALIDNAME},
      {std::u16string(32, u'x'), STG_E_INVALIDNAME},
      {std::u16string(31, u'x'), S_OK},
      {u"a/b", STG_E_INVALIDNAME},
      {u"a\\b", STG_E_INVALIDNAME},
      {u"a:b", STG_E_INVALIDNAME},
      {u"a!b", STG_E_INVALIDNAME},
      {u"\x05SummaryInformation", S_OK},
      {u"Gr\u00E4ph", S_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stg->CreateStream(c.name.c_str(), kChildCreate, 0, 0, &s), c.expected) << kinetra::Utf16ToUtf8(c.name.c_str());
    s.Reset();
  }
  EXPECT_EQ(stg->CreateStream(nullptr, kChildCreate, 0, 0, &s), STG_E_INVALIDNAME);

  ASSERT_EQ(WriteStream(stg.Get(), u"ActiveMovieGraph", {1, 2, 3}), S_OK);
  std::vector<BYTE> data;
  EXPECT_EQ(ReadStream(stg.Get(), u"ACTIVEMOVIEGRAPH", &data), S_OK);
  EXPECT_EQ(data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(ReadStream(stg.Get(), u"GR\u00C4PH", &data), S_OK);
  // Without STGM_CREATE an existing name is an error, and a name that differs in case alone counts
  // as existing.
  EXPECT_EQ(stg->CreateStream(u"activemoviegraph", kChildRW, 0, 0, &s), STG_E_FILEALREADYEXISTS);
  // One letter short of the stored name: a prefix must not match.
  EXPECT_EQ(ReadStream(stg.Get(), u"ActiveMovieGrap", &data), STG_E_FILENOTFOUND);
}

TEST_F(StorageTest, CreateReplaceDestroyRename) {
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(WPath("edit.stg").c_str(), kCreateRoot, 0, &stg), S_OK);
  ASSERT_EQ(WriteStream(stg.Get(), u"one", Pattern(10, 1)), S_OK);

  // An open element cannot be replaced, opened twice, destroyed or renamed.
  ComPtr<IStream> open;
  ASSERT_EQ(stg->OpenStream(u"one", nullptr, kChildRW, 0, &open), S_OK);
  ComPtr<IStream> s;
  // Even a read-only open is refused while the first handle lives.
  EXPECT_EQ(stg->OpenStream(u"one", nullptr, kChildRead, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->CreateStream(u"one", kChildCreate, 0, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->DestroyElement(u"one"), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->RenameElement(u"one", u"two"), STG_E_ACCESSDENIED);
  // From here on the element is free again, and the replacement below can succeed.
  open.Reset();

  // STGM_CREATE replaces a stream (with an empty one) and a storage with a stream.
  ASSERT_EQ(stg->CreateStream(u"one", kChildCreate, 0, 0, &s), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 0u);
  s.Reset();
  ComPtr<IStorage> sub;
  ASSERT_EQ(stg->CreateStorage(u"sub", kChildCreate, 0, 0, &sub), S_OK);
  sub.Reset();
  // A name is taken whatever its type: the storage "sub" blocks a new stream of that name.
  EXPECT_EQ(stg->CreateStream(u"sub", kChildRW, 0, 0, &s), STG_E_FILEALREADYEXISTS);
  // Opening an element as the wrong type reports it as not found, as does the reverse case further
  // down.
  EXPECT_EQ(stg->OpenStream(u"sub", nullptr, kChildRead, 0, &s), STG_E_FILENOTFOUND);
  ASSERT_EQ(stg->CreateStream(u"sub", kChildCreate, 0, 0, &s), S_OK);
  s.Reset();
  EXPECT_EQ(stg->OpenStorage(u"sub", nullptr, kChildRead, nullptr, 0, &sub), STG_E_FILENOTFOUND);

  EXPECT_EQ(stg->RenameElement(u"one", u"sub"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(stg->RenameElement(u"none", u"x"), STG_E_FILENOTFOUND);
  EXPECT_EQ(stg->RenameElement(u"one", u"bad/name"), STG_E_INVALIDNAME);
  EXPECT_EQ(stg->RenameElement(u"one", u"Uno"), S_OK);
  // The new name equals the old one when compared without case. The element must not be taken for
  // its own duplicate, and the stored spelling must change.
  EXPECT_EQ(stg->RenameElement(u"uno", u"UNO"), S_OK);
  // Both names have three letters, so the order is decided by the letters: SUB before UNO.
  EXPECT_EQ(List(stg.Get()), (std::vector<std::string>{"sub", "UNO"}));
  EXPECT_EQ(stg->DestroyElement(u"sub"), S_OK);
  EXPECT_EQ(stg->DestroyElement(u"sub"), STG_E_FILENOTFOUND);
  EXPECT_EQ(List(stg.Get()), (std::vector<std::string>{"UNO"}));
}

TEST_F(StorageTest, ModesAreChecked) {
  auto path = WPath("modes.stg");
  ComPtr<IStorage> stg;
  // Creating a document needs write access, so a read mode is refused even with STGM_CREATE.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &stg),
            STG_E_INVALIDFLAG);
  // The access modes are values of one field, not independent bits: 1 and 2 combine to 3, which is
  // no mode.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_WRITE | STGM_READWRITE | STGM_CREATE, 0, &stg), STG_E_INVALIDFLAG);
  // Creation works without STGM_CREATE because the file does not exist yet; the same call below
  // fails once it does.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg), S_OK);
  ComPtr<IStream> s;
  // Children must be opened exclusively.
  EXPECT_EQ(stg->CreateStream(u"x", STGM_CREATE | STGM_READWRITE, 0, 0, &s), STG_E_INVALIDFLAG);
  EXPECT_EQ(stg->CreateStream(u"x", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, 0, 0, &s),
            STG_E_INVALIDFLAG);
  ASSERT_EQ(WriteStream(stg.Get(), u"x", {7}), S_OK);
  stg.Reset();
  // Without STGM_CREATE an existing file is kept.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg), STG_E_FILEALREADYEXISTS);

  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg), S_OK);
  // A child cannot have more access than its storage, so a read-only root refuses writable streams
  // as well as changes to itself.
  EXPECT_EQ(stg->OpenStream(u"x", nullptr, kChildRW, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->CreateStream(u"y", kChildCreate, 0, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->DestroyElement(u"x"), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
  ASSERT_EQ(stg->OpenStream(u"x", nullptr, kChildRead, 0, &s), S_OK);
  // The stream was opened for reading, so both changing its bytes and changing its size are
  // refused.
  EXPECT_EQ(s->Write("z", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(s->SetSize(ULARGE_INTEGER{}), STG_E_ACCESSDENIED);
  s.Reset();
  stg.Reset();

  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_CREATE, nullptr, 0, &stg), STG_E_INVALIDFLAG);
  EXPECT_EQ(StgOpenStorage(WPath("missing.stg").c_str(), nullptr, STGM_READ, nullptr, 0, &stg), STG_E_FILENOTFOUND);
  // A missing directory and a missing file in an existing directory have separate result codes.
  EXPECT_EQ(StgOpenStorage(WPath("no/dir.stg").c_str(), nullptr, STGM_READ, nullptr, 0, &stg), STG_E_PATHNOTFOUND);
  EXPECT_EQ(StgOpenStorage(nullptr, nullptr, STGM_READ, nullptr, 0, &stg), STG_E_INVALIDNAME);
  // Root ignores permission bits, so the check would fail for that user.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(Path("modes.stg").c_str(), 0444), 0);
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &stg),
              STG_E_ACCESSDENIED);
  }
}

TEST_F(StorageTest, StreamsOfAStorageSeekGrowShrinkAndClone) {
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRoot, 0, &stg), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(stg->CreateStream(u"s", kChildCreate, 0, 0, &s), S_OK);
  ASSERT_EQ(s->Write("0123456789", 10, nullptr), S_OK);
  // An object answers for the interfaces it implements, including base ones, and yields nothing
  // for those of the other kind.
  EXPECT_TRUE(s.As<ISequentialStream>());
  EXPECT_FALSE(s.As<IStorage>());
  EXPECT_TRUE(stg.As<IUnknown>());
  EXPECT_FALSE(stg.As<IStream>());
  LARGE_INTEGER li{};
  // Four back from the end of 10 bytes is position 6, so the read of 8 below returns the last 4
  // and still succeeds.
  li.QuadPart = -4;
  ULARGE_INTEGER pos{};
  ASSERT_EQ(s->Seek(li, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 6u);
  char buf[8] = {};
  ULONG n = 0;
  ASSERT_EQ(s->Read(buf, 8, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "6789");
  li.QuadPart = -100;
  // The position is 10 after the read; moving back 100 would put it before the start.
  EXPECT_EQ(s->Seek(li, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);

  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  ULARGE_INTEGER size{};
  size.QuadPart = 5000;  // grows out of the mini stream
  // The clone has its own handle on the same bytes, so the new size must show through the
  // original.
  ASSERT_EQ(clone->SetSize(size), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 5000u);
  EXPECT_EQ(std::u16string(st.pwcsName), u"s");
  CoTaskMemFree(st.pwcsName);
  size.QuadPart = 3;
  // Shrinks through the original from 5000 to 3 bytes, back below the cutoff.
  ASSERT_EQ(s->SetSize(size), S_OK);
  // One byte above 2 GB, the largest stream accepted. The refused call must leave the size at 3,
  // as the copy below relies on it.
  size.QuadPart = (1ull << 31) + 1;
  EXPECT_EQ(s->SetSize(size), STG_E_MEDIUMFULL);
  EXPECT_EQ(s->LockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{}, LOCK_WRITE), STG_E_INVALIDFUNCTION);

  // CopyTo another stream of the same document.
  ComPtr<IStream> t;
  ASSERT_EQ(stg->CreateStream(u"t", kChildCreate, 0, 0, &t), S_OK);
  li.QuadPart = 0;
  // A change of size does not move the position, which is still 10, past the end, so the copy
  // needs this rewind.
  ASSERT_EQ(s->Seek(li, STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER cb{}, r{}, w{};
  cb.QuadPart = 100;
  // Asks for 100 bytes, but the source ends after 3; a short copy is a success, and both counts
  // tell how much was moved.
  ASSERT_EQ(s->CopyTo(t.Get(), cb, &r, &w), S_OK);
  EXPECT_EQ(r.QuadPart, 3u);
  EXPECT_EQ(w.QuadPart, 3u);
  // The handle on "t" has to go before ReadStream opens that stream by name.
  s.Reset();
  clone.Reset();
  t.Reset();
  std::vector<BYTE> data;
  ASSERT_EQ(ReadStream(stg.Get(), u"t", &data), S_OK);
  EXPECT_EQ(std::string(data.begin(), data.end()), "012");
}

TEST_F(StorageTest, DirectChangesReachTheFileByTheLastRelease) {
  auto path = WPath("direct.stg");
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, &stg), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(stg->CreateStream(u"BookMark", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &s), S_OK);
  // A write-only stream cannot be read.
  char c;
  EXPECT_EQ(s->Read(&c, 1, nullptr), STG_E_ACCESSDENIED);
  // The storage goes first; the stream still writes into the document.
  stg.Reset();
  ASSERT_EQ(s->Write("state", 5, nullptr), S_OK);
  // With the root already gone, this is the last object of the document, so its release has to
  // write the file.
  s.Reset();

  // No access flag is given: read access has the value 0 and is the default.
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, &stg), S_OK);
  std::vector<BYTE> data;
  ASSERT_EQ(ReadStream(stg.Get(), u"BookMark", &data), S_OK);
  EXPECT_EQ(std::string(data.begin(), data.end()), "state");
  stg.Reset();

  // Commit of a direct storage writes at once.
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &stg), S_OK);
  ASSERT_EQ(WriteStream(stg.Get(), u"more", {1}), S_OK);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  ComPtr<IStorage> other;
  // stg is still open here, so "more" can be in the file just because of the Commit.
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, &other), S_OK);
  EXPECT_EQ(List(other.Get()), (std::vector<std::string>{"more", "BookMark"}));
}

TEST_F(StorageTest, GraphFileSaveAndLoadSequence) {
  auto path = WPath("graph.grf");
  auto payload = Pattern(777, 3);
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), 0x11012, 0, &stg), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(u"ActiveMovieGraph", 0x1011, 0, 0, &s), S_OK);
    ASSERT_EQ(s->Write(payload.data(), static_cast<ULONG>(payload.size()), nullptr), S_OK);
    // The stream is released before the storage is committed and the file is opened again.
    s.Reset();
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  }
  ASSERT_EQ(StgIsStorageFile(path.c_str()), S_OK);
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, 0x10020, nullptr, 0, &stg), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(stg->OpenStream(u"ActiveMovieGraph", nullptr, 0x10, 0, &s), S_OK);
  // Ten bytes of room beyond the payload, so a stream that came back too long would be noticed; a
  // read that stops at 777 is a success.
  std::vector<BYTE> data(payload.size() + 10);
  ULONG n = 0;
  ASSERT_EQ(s->Read(data.data(), static_cast<ULONG>(data.size()), &n), S_OK);
  data.resize(n);
  EXPECT_EQ(data, payload);
}

TEST_F(StorageTest, TransactedRootCommitsAndReverts) {
  auto path = WPath("tx.stg");
  const DWORD mode = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), mode | STGM_CREATE, 0, &stg), S_OK);
  ASSERT_EQ(WriteStream(stg.Get(), u"kept", {1, 2}), S_OK);
  // Sets the state that Revert returns to, and that a reader sees in the file meanwhile.
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);

  ASSERT_EQ(WriteStream(stg.Get(), u"dropped", {3}), S_OK);
  ComPtr<IStream> open;
  // Held open across the Revert below, to see what becomes of existing handles.
  ASSERT_EQ(stg->OpenStream(u"kept", nullptr, kChildRW, 0, &open), S_OK);
  // Uncommitted changes are not in the file.
  {
    ComPtr<IStorage> reader;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, &reader), S_OK);
    EXPECT_EQ(List(reader.Get()), (std::vector<std::string>{"kept"}));
  }
  ASSERT_EQ(stg->Revert(), S_OK);
  EXPECT_EQ(List(stg.Get()), (std::vector<std::string>{"kept"}));
  // Streams opened before the revert are reverted.
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);
  open.Reset();

  ASSERT_EQ(WriteStream(stg.Get(), u"kept", {9}), S_OK);
  stg.Reset();  // released without Commit: discarded
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, &stg), S_OK);
  std::vector<BYTE> data;
  ASSERT_EQ(ReadStream(stg.Get(), u"kept", &data), S_OK);
  // The single byte 9 was never committed, so the bytes of the first commit are back.
  EXPECT_EQ(data, (std::vector<BYTE>{1, 2}));
  ASSERT_EQ(WriteStream(stg.Get(), u"kept", {5, 6, 7}), S_OK);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  stg.Reset();
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, &stg), S_OK);
  ASSERT_EQ(ReadStream(stg.Get(), u"kept", &data), S_OK);
  EXPECT_EQ(data, (std::vector<BYTE>{5, 6, 7}));
}

TEST_F(StorageTest, TransactedSubStorageCommitsIntoItsParent) {
  auto path = WPath("subtx.stg");
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateRoot, 0, &root), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"sub", kChildCreate | STGM_TRANSACTED, 0, 0, &sub), S_OK);
  ASSERT_EQ(WriteStream(sub.Get(), u"a", {1}), S_OK);
  // This discards "a" but not "sub" itself: the storage was created in the direct root, outside
  // its own transaction.
  sub.Reset();  // not committed
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kChildRW | STGM_TRANSACTED, nullptr, 0, &sub), S_OK);
  EXPECT_TRUE(List(sub.Get()).empty());
  ASSERT_EQ(WriteStream(sub.Get(), u"b", {2}), S_OK);
  ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
  ASSERT_EQ(WriteStream(sub.Get(), u"c", {3}), S_OK);
  // Goes back to the last commit, not to the state at opening, so "b" stays and "c" goes.
  ASSERT_EQ(sub->Revert(), S_OK);
  EXPECT_EQ(List(sub.Get()), (std::vector<std::string>{"b"}));
  // The sub-storage is released before the root, whose release writes the file with the committed
  // "b" in it.
  sub.Reset();
  root.Reset();
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, &root), S_OK);
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kChildRead, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(List(sub.Get()), (std::vector<std::string>{"b"}));
}

TEST_F(StorageTest, DestroyedElementsRevertTheirObjects) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRoot, 0, &root), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"sub", kChildCreate, 0, 0, &sub), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(sub->CreateStream(u"s", kChildCreate, 0, 0, &s), S_OK);
  // "sub" itself has to be closed, or destroying it would be refused. The stream inside stays open
  // and does not prevent it.
  sub.Reset();
  ASSERT_EQ(root->DestroyElement(u"sub"), S_OK);
  // The stream's element has gone with its storage, so the handle is told so instead of writing
  // into freed or detached data.
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_REVERTED);
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), STG_E_REVERTED);
}

TEST_F(StorageTest, TemporaryDocfileIsDeletedOnRelease) {
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0, &stg), S_OK);
  STATSTG st{};
  ASSERT_EQ(stg->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  // The path is copied now because it is needed after the release, when the storage can no longer
  // be asked.
  std::string path = kinetra::Utf16ToUtf8(st.pwcsName);
  CoTaskMemFree(st.pwcsName);
  // The file is a valid compound file as soon as it is created, before any commit.
  EXPECT_EQ(StgIsStorageFile(U(path).c_str()), S_OK);
  ASSERT_EQ(WriteStream(stg.Get(), u"x", Pattern(5000, 1)), S_OK);
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  EXPECT_TRUE(std::filesystem::exists(path));
  stg.Reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StorageTest, IsStorageFile) {
  EXPECT_EQ(StgIsStorageFile(WPath("none").c_str()), STG_E_FILENOTFOUND);
  // The right signature alone is not enough: eight bytes are less than a header, and the answer is
  // "no" rather than an error.
  WriteFile(Path("short"), {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  EXPECT_EQ(StgIsStorageFile(WPath("short").c_str()), S_FALSE);
  // 600 bytes are long enough for a header, so here it is the signature that fails.
  WriteFile(Path("text"), std::vector<BYTE>(600, 'a'));
  EXPECT_EQ(StgIsStorageFile(WPath("text").c_str()), S_FALSE);
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(WPath("real").c_str(), kCreateRoot, 0, &stg), S_OK);
  EXPECT_EQ(StgIsStorageFile(WPath("real").c_str()), S_OK);
}

TEST_F(StorageTest, EnumeratorHandsOutTaskMemoryNames) {
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRoot, 0, &stg), S_OK);
  ASSERT_EQ(WriteStream(stg.Get(), u"bb", Pattern(5000, 1)), S_OK);
  ASSERT_EQ(WriteStream(stg.Get(), u"a", {1}), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(stg->CreateStorage(u"Cc", kChildCreate, 0, 0, &sub), S_OK);
  sub.Reset();
  // Counted after the setup, so later differences come from the enumerator alone.
  size_t live = CoTaskMemLiveBlocks();
  ComPtr<IEnumSTATSTG> e;
  ASSERT_EQ(stg->EnumElements(0, nullptr, 0, &e), S_OK);
  STATSTG st[4] = {};
  ULONG n = 0;
  // With more than one element requested the count is the way to tell how many arrived, so null is
  // refused.
  EXPECT_EQ(e->Next(4, st, nullptr), STG_E_INVALIDPARAMETER);
  // Three of four are delivered, and S_FALSE tells that the request was not filled.
  ASSERT_EQ(e->Next(4, st, &n), S_FALSE);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::u16string(st[0].pwcsName), u"a");
  EXPECT_EQ(std::u16string(st[1].pwcsName), u"bb");
  EXPECT_EQ(st[1].cbSize.QuadPart, 5000u);
  EXPECT_EQ(st[1].type, static_cast<DWORD>(STGTY_STREAM));
  // "Cc" follows "bb" because letters are compared without case; by raw character codes the
  // capital would come first.
  EXPECT_EQ(std::u16string(st[2].pwcsName), u"Cc");
  EXPECT_EQ(st[2].type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(CoTaskMemLiveBlocks(), live + 3);
  // The names belong to the caller, who frees one block for each element received, not for each
  // requested.
  for (ULONG i = 0; i < n; ++i) CoTaskMemFree(st[i].pwcsName);
  EXPECT_EQ(CoTaskMemLiveBlocks(), live);

  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  ComPtr<IEnumSTATSTG> clone;
  // The clone takes over the current position, 2, and then moves on its own: it still delivers the
  // third element after the original has run past the end.
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  ASSERT_EQ(clone->Next(1, st, &n), S_OK);
  EXPECT_EQ(std::u16string(st[0].pwcsName), u"Cc");
  CoTaskMemFree(st[0].pwcsName);

  // A failed allocation hands out nothing and leaks nothing.
  ASSERT_EQ(e->Reset(), S_OK);
  CoTaskMemFailAfter(1);
  EXPECT_EQ(e->Next(3, st, &n), STG_E_INSUFFICIENTMEMORY);
  // Turned off before anything else allocates task memory.
  CoTaskMemFailClear();
  EXPECT_EQ(n, 0u);
  // A request for three that fails partway must free the names already made, so the count returns
  // to what it was.
  EXPECT_EQ(CoTaskMemLiveBlocks(), live);
}

TEST_F(StorageTest, CopyToAndMoveElementTo) {
  ComPtr<IStorage> a, b;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRoot, 0, &a), S_OK);
  ASSERT_EQ(StgCreateDocfile(WPath("b.stg").c_str(), kCreateRoot, 0, &b), S_OK);
  ASSERT_EQ(WriteStream(a.Get(), u"s1", Pattern(10, 1)), S_OK);
  ASSERT_EQ(WriteStream(a.Get(), u"skip", Pattern(10, 2)), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(a->CreateStorage(u"sub", kChildCreate, 0, 0, &sub), S_OK);
  ASSERT_EQ(WriteStream(sub.Get(), u"inner", Pattern(6000, 3)), S_OK);
  sub.Reset();
  // A writable array, because the exclusion list holds non-const pointers; a null entry ends it.
  // The capitals check that exclusion ignores case.
  OLECHAR skip[] = u"SKIP";
  LPOLESTR exclude[] = {skip, nullptr};
  ASSERT_EQ(a->CopyTo(0, nullptr, exclude, b.Get()), S_OK);
  EXPECT_EQ(List(b.Get()), (std::vector<std::string>{"s1", "sub/"}));
  ASSERT_EQ(b->OpenStorage(u"sub", nullptr, kChildRead, nullptr, 0, &sub), S_OK);
  std::vector<BYTE> data;
  // Copying goes down into storages, so the stream inside "sub" arrives too.
  ASSERT_EQ(ReadStream(sub.Get(), u"inner", &data), S_OK);
  EXPECT_EQ(data, Pattern(6000, 3));
  sub.Reset();

  ASSERT_EQ(a->MoveElementTo(u"skip", b.Get(), u"moved", STGMOVE_MOVE), S_OK);
  ASSERT_EQ(a->MoveElementTo(u"s1", b.Get(), u"copied", STGMOVE_COPY), S_OK);
  // The moved stream has left the source, while the copied "s1" is still there.
  EXPECT_EQ(List(a.Get()), (std::vector<std::string>{"s1", "sub/"}));
  ASSERT_EQ(ReadStream(b.Get(), u"moved", &data), S_OK);
  EXPECT_EQ(data, Pattern(10, 2));
  ASSERT_EQ(ReadStream(b.Get(), u"copied", &data), S_OK);
  EXPECT_EQ(data, Pattern(10, 1));
}

TEST_F(StorageTest, MemoryDocumentsOpenFromBytes) {
  auto path = WPath("mem.stg");
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateRoot, 0, &stg), S_OK);
    ASSERT_EQ(WriteStream(stg.Get(), u"x", Pattern(300, 4)), S_OK);
  }
  auto bytes = ReadFile(Path("mem.stg"));
  ComPtr<IStorage> stg;
  ASSERT_EQ(kinetra::OpenStorageOnMemory(bytes.data(), bytes.size(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stg), S_OK);
  std::vector<BYTE> data;
  ASSERT_EQ(ReadStream(stg.Get(), u"x", &data), S_OK);
  EXPECT_EQ(data, Pattern(300, 4));
  ASSERT_EQ(WriteStream(stg.Get(), u"y", {1}), S_OK);
  EXPECT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  STATSTG st{};
  ASSERT_EQ(stg->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // A document opened from bytes has no file behind it and therefore no name to return.
  EXPECT_EQ(st.pwcsName, nullptr);
  stg.Reset();
  // The added stream and the Commit must reach neither the caller's buffer nor the file it was
  // read from; a change to either would make the two differ.
  EXPECT_EQ(ReadFile(Path("mem.stg")), bytes);
  EXPECT_EQ(kinetra::OpenStorageOnMemory("abc", 3, STGM_READ, &stg), STG_E_INVALIDHEADER);
}

TEST_F(StorageTest, ThreadsWorkOnStreamsOfOneDocument) {
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(WPath("threads.stg").c_str(), kCreateRoot, 0, &stg), S_OK);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Starts as failures, so a thread that never stores a result is noticed. Each thread writes its
  // own element, which needs no lock.
  std::vector<HRESULT> results(kThreads, E_FAIL);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and outlives them through the join below.
    threads.emplace_back([&, t] {
      ComPtr<IStream> s;
      HRESULT hr = stg->CreateStream(U("t" + std::to_string(t)).c_str(), kChildCreate, 0, 0, &s);
      auto data = Pattern(20000, t);
      // Twenty writes of 1000 bytes. The fifth brings the stream to 5000, past the cutoff, so each
      // thread also moves its stream out of the mini stream while the others write.
      for (size_t off = 0; SUCCEEDED(hr) && off < data.size(); off += 1000) hr = s->Write(data.data() + off, 1000, nullptr);
      if (SUCCEEDED(hr)) hr = s->Commit(STGC_DEFAULT);
      results[t] = hr;
    });
  }
  // After the join the threads' stream handles are released, so the streams can be opened again
  // for checking.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], S_OK);
    std::vector<BYTE> data;
    ASSERT_EQ(ReadStream(stg.Get(), U("t" + std::to_string(t)), &data), S_OK);
    EXPECT_EQ(data, Pattern(20000, t));
  }
}

}  // namespace
