// TBCBaseOutputPin: the upstream side of sample transport. At connection it takes the
// peer's IMemInputPin and decides the allocator with it; it hands out empty samples and
// delivers filled ones, end of stream, flushes and new segments downstream.
//
// Threads and locks: CheckConnect, CompleteConnect (with DecideAllocator) and
// BreakConnect run on the control thread with the filter lock held, Active and Inactive
// too (from the filter's state changes). GetDeliveryBuffer and the Deliver operations run
// on the streaming thread and take no lock; GetDeliveryBuffer may block in the allocator
// until a buffer is free or the allocator is decommitted.
#pragma once

#include "Kinetra/BaseClass/BasePin.h"

// The platform's memory allocator (*allocator null first).
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);

// The usual end of a DecideBufferSize: sets Request on Allocator and checks what it gave.
// The allocator's failure is returned; E_FAIL when the actual buffer count, buffer size or
// alignment is below Least's; else S_OK.
HRESULT SetCheckedProperties(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                             const ALLOCATOR_PROPERTIES& least);
// Raises Request to at least Count buffers of Size bytes, alignment at least 1, and sets it
// as above; the allocator must give at least one buffer of Size bytes.
HRESULT SetBuffersAtLeast(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG count, LONG size);

class TBCBaseOutputPin : public TBCBasePin {
 public:
  TBCBaseOutputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr,
                   std::u16string name);
  ~TBCBaseOutputPin() override;

  // The base check, then the peer's IMemInputPin.
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  // Decommits and releases the allocator (a decommit failure keeps both and is
  // returned), releases the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  // An output pin takes no stream control from downstream: E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // The allocator decision: the input pin's allocator when it takes the buffer sizes
  // DecideBufferSize sets and accepts it back, else this pin's own from InitAllocator.
  // The peer's requirements (alignment at least 1) are the starting request.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // Where a descendant sets the buffers (normally allocator->SetProperties). Base: S_OK.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request);
  // An empty sample from the allocator (may block); E_NOINTERFACE without an allocator.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* startTime, REFERENCE_TIME* endTime,
                                    DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate);

  IMemAllocator* FAllocator = nullptr;
  IMemInputPin* FInputPin = nullptr;
};
