/*
 * Exercises a reference-counted memory block through IMediaBuffer: creation, interface lookup,
 * length against capacity, null output locations and a block of no bytes. The tests give the
 * reference from NewBuffer to a ComPtr, except where the counts themselves are checked and it is
 * released by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Kinetra/DSUtil/MediaBuffer.h"
#include "com/ObjIdl.h"

namespace {

// The caller owns the returned reference. Attach takes it over without adding one; assigning it in
// a way that adds a reference would leak the buffer.
IMediaBuffer* NewBuffer(DWORD capacity) {
  IMediaBuffer* buffer = nullptr;
  EXPECT_EQ(TMediaBuffer::CreateBuffer(capacity, IID_IMediaBuffer, reinterpret_cast<void**>(&buffer)), S_OK);
  return buffer;
}

TEST(TMediaBuffer, CreateBufferHandsOutOneReference) {
  IMediaBuffer* buffer = NewBuffer(16);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);  // destroyed: the sanitizer builds see a leak or a double free
}

TEST(TMediaBuffer, CreateBufferForAnotherInterfaceKeepsNothing) {
  // Starts out non-null so that the test can see the failed call clear it.
  void* object = &object;
  EXPECT_EQ(TMediaBuffer::CreateBuffer(16, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(TMediaBuffer::CreateBuffer(16, IID_IMediaBuffer, nullptr), E_POINTER);
}

TEST(TMediaBuffer, QueryInterface) {
  ComPtr<IMediaBuffer> buffer;
  buffer.Attach(NewBuffer(8));
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(buffer->QueryInterface(IID_IUnknown, unknown.AsOut()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(buffer.Get()));
  void* other = &other;
  EXPECT_EQ(buffer->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(buffer->QueryInterface(IID_IMediaBuffer, nullptr), E_POINTER);
}

TEST(TMediaBuffer, LengthWithinCapacity) {
  constexpr DWORD kCapacity = 1001;
  ComPtr<IMediaBuffer> buffer;
  buffer.Attach(NewBuffer(kCapacity));
  DWORD maximum = 0;
  ASSERT_EQ(buffer->GetMaxLength(&maximum), S_OK);
  EXPECT_EQ(maximum, kCapacity);
  BYTE* bytes = nullptr;
  // A value the buffer cannot report by chance, so the 0 below was really written.
  DWORD length = 99;
  ASSERT_EQ(buffer->GetBufferAndLength(&bytes, &length), S_OK);
  EXPECT_EQ(length, 0u);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes, bytes + kCapacity, [](BYTE b) { return b == 0; }));

  EXPECT_EQ(buffer->SetLength(kCapacity), S_OK);
  // The refused length changes nothing: the next read still reports 1001.
  EXPECT_EQ(buffer->SetLength(kCapacity + 1), E_INVALIDARG);
  ASSERT_EQ(buffer->GetBufferAndLength(&bytes, &length), S_OK);
  EXPECT_EQ(length, kCapacity);
  EXPECT_EQ(buffer->SetLength(0), S_OK);
  ASSERT_EQ(buffer->GetBufferAndLength(&bytes, &length), S_OK);
  EXPECT_EQ(length, 0u);
}

TEST(TMediaBuffer, NullLocations) {
  ComPtr<IMediaBuffer> buffer;
  buffer.Attach(NewBuffer(4));
  BYTE* bytes = nullptr;
  DWORD length = 0;
  // Both locations are required; one missing is enough for E_POINTER.
  EXPECT_EQ(buffer->GetBufferAndLength(&bytes, nullptr), E_POINTER);
  EXPECT_EQ(buffer->GetBufferAndLength(nullptr, &length), E_POINTER);
  EXPECT_EQ(buffer->GetMaxLength(nullptr), E_POINTER);
}

// A buffer without room can still be created, and 0 is the one length it accepts.
TEST(TMediaBuffer, ZeroCapacity) {
  ComPtr<IMediaBuffer> buffer;
  buffer.Attach(NewBuffer(0));
  EXPECT_EQ(buffer->SetLength(0), S_OK);
  EXPECT_EQ(buffer->SetLength(1), E_INVALIDARG);
}

}  // namespace
