// Compound files as IStorage and IStream objects (StgCreateDocfile, StgOpenStorage,
// StgIsStorageFile in ObjIdl.h).
//
// An open compound file is one document: the whole file is read into an in-memory
// tree of storages and streams when it is opened, and written back as a fresh
// compound file, atomically (a temporary file in the same directory renamed over the
// original), when changes are committed.
//
// Direct mode: changes go to the document's tree at once and reach the file on
// Commit of any storage or stream of the file and, at the latest, when the last object
// of the document (storage, stream or enumerator, in any order) is released. A file
// opened for reading is never rewritten.
//
// Transacted mode (STGM_TRANSACTED, root or sub-storage): the storage works on a
// private copy of its element; Commit publishes the copy to its parent (for the root:
// writes the file), Revert and a Release without Commit discard it. Streams and
// storages opened from the discarded copy then answer STG_E_REVERTED, as do objects
// over elements that were destroyed or replaced.
//
// Streams and storages inside a compound file are opened with STGM_SHARE_EXCLUSIVE
// (other sharing modes: STG_E_INVALIDFLAG), and an element that is open cannot be
// opened again, destroyed, renamed or replaced (STG_E_ACCESSDENIED) until its object
// is released; clones of a stream share its element. Sharing modes of the root are
// accepted but not enforced between separate openers of one file. A child's access
// cannot exceed its parent's (STG_E_ACCESSDENIED).
//
// Threads: every object of a document takes the document's lock for the duration of
// each method, so the objects of one document may be used from several threads; one
// stream object is meant for one user at a time (its seek position is its own). No
// lock is held while another object is called (CopyTo, MoveElementTo). Reference counts
// are atomic.
#pragma once

#include <cstddef>

#include "com/ObjIdl.h"

namespace kinetra {

// Opens `size` bytes of a compound file held in memory as a root storage (a copy is
// parsed; grfMode: STGM_READ or STGM_READWRITE, optionally STGM_TRANSACTED). Changes
// stay in memory and are lost with the last object. Fails as StgOpenStorage does for
// malformed input.
HRESULT OpenStorageOnMemory(const void* data, size_t size, DWORD grfMode, IStorage** out);

}  // namespace kinetra
