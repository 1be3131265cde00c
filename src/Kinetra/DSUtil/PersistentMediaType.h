// TMediaType, one media type record as a persistent object (a component property saved
// with the form), and TEnumMediaType, an owning list of them filled from a pin, a media
// type enumerator or a media file.
//
// The record follows the ownership rules of MediaTypeUtil.h; the record itself is on the
// general heap and never leaves the object. Neither class is thread-safe: they are used on
// the user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dshow/Strmif.h"
#include "vcl/Classes.h"

class TStream;

// Persisted as the binary property "data": the record in its 72-byte 32-bit layout,
// little-endian, field by field — majortype, subtype (16-byte GUIDs), bFixedSizeSamples,
// bTemporalCompression (signed 32-bit, -1 true), lSampleSize (32-bit), formattype, a
// 4-byte pUnk slot, cbFormat (32-bit), a 4-byte pbFormat slot (both slots written as 0
// and ignored on reading) — followed by the cbFormat bytes of the format block.
class TMediaType : public TPersistent {
  KINETRA_CLASS(TMediaType, TPersistent)

 public:
  // A fresh record: all zero, GUID_NULL types, fixed-size samples of 1 byte.
  TMediaType();
  explicit TMediaType(REFGUID majorType);
  // Deep copies of source (a null source gives a fresh record).
  explicit TMediaType(const AM_MEDIA_TYPE* source);
  explicit TMediaType(const TMediaType* source);
  TMediaType(const TMediaType&) = delete;
  TMediaType& operator=(const TMediaType&) = delete;
  ~TMediaType() override;

  // From another TMediaType: a deep copy of its record (itself: nothing); anything else is
  // refused by TPersistent (EConvertError).
  void Assign(TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;

  // A deep copy of source replaces the record (unless source is the record itself).
  void Read(const AM_MEDIA_TYPE* source);
  // Same three types and the same format block (sample size and flags not compared).
  bool Equal(const TMediaType* other) const;
  bool NotEqual(const TMediaType* other) const { return !Equal(other); }
  // pattern's GUID_NULL major or subtype matches any; a GUID_NULL format type matches any
  // format, another one only the same format type with the same block.
  bool MatchesPartial(const TMediaType* pattern) const;
  // majortype or formattype is GUID_NULL.
  bool IsPartiallySpecified() const;
  bool IsValid() const;
  bool IsFixedSize() const { return MediaTypeRec->bFixedSizeSamples != 0; }
  bool IsTemporalCompressed() const { return MediaTypeRec->bTemporalCompression != 0; }
  // lSampleSize for fixed-size samples, else 0.
  ULONG GetSampleSize() const;
  // 0 makes the samples variable-size and keeps lSampleSize; any other size makes them
  // fixed-size of that size.
  void SetSampleSize(ULONG size);
  void SetVariableSize();
  void SetTemporalCompression(bool value);

  const GUID& GetMajorType() const { return MediaTypeRec->majortype; }
  void SetMajorType(REFGUID value) { MediaTypeRec->majortype = value; }
  const GUID& GetSubType() const { return MediaTypeRec->subtype; }
  void SetSubType(REFGUID value) { MediaTypeRec->subtype = value; }
  const GUID& GetFormatType() const { return MediaTypeRec->formattype; }
  // Leaves the format block as it is.
  void SetFormatType(REFGUID value) { MediaTypeRec->formattype = value; }
  BYTE* Format() const { return MediaTypeRec->pbFormat; }
  ULONG FormatLength() const { return MediaTypeRec->cbFormat; }

  // Copies length bytes of data into a block of that length; false when it cannot be had.
  bool SetFormat(const BYTE* data, ULONG length);
  // Frees the format block: cbFormat 0, pbFormat null.
  void ResetFormatBuffer();
  // A format block of length bytes (length must not be 0): the present block when it has
  // that length, else a new one whose content is undefined. When the new block cannot be
  // allocated, the present block if it is at least that long (cbFormat keeps its larger
  // value), else null.
  BYTE* AllocFormatBuffer(ULONG length);
  // As AllocFormatBuffer, keeping the common prefix of the old block in the new one.
  BYTE* ReallocFormatBuffer(ULONG length);
  // Makes the record fresh again; what it owned is released.
  void InitMediaType();

  // The persisted form. ReadData takes at most the bytes the stream still has: a stored
  // format length beyond them is cut to them, and a header cut short leaves the fields
  // it does not reach as they were (with pUnk and the format block released).
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;

  // Never null between construction and destruction.
  AM_MEDIA_TYPE* MediaTypeRec = nullptr;

 private:
  BYTE* NewFormatBuffer(ULONG length, bool keepContent);
};

// An owning list of media types. Index errors of GetItem, SetItem and Delete raise
// EListError; failures of the pin, the enumerator or the media detector leave the list
// with the types gathered so far.
class TEnumMediaType : public TObject {
  KINETRA_CLASS(TEnumMediaType, TObject)

 public:
  TEnumMediaType() = default;
  explicit TEnumMediaType(IPin* pin);
  explicit TEnumMediaType(IEnumMediaTypes* enumerator);
  explicit TEnumMediaType(const std::string& fileName);
  ~TEnumMediaType() override = default;

  // The media types of the pin's enumerator (the pin must be given: "IPin not assigned").
  void Assign(IPin* pin);
  // Every type the enumerator delivers from its current position, without resetting it
  // (it must be given: "IEnumMediaType not assigned").
  void Assign(IEnumMediaTypes* enumerator);
  // The type of every stream of the file, read by the platform's media detector
  // (EAssertionFailed "Media Detector not available" when it cannot be created). A file
  // the detector cannot read leaves the list empty; a stream whose type cannot be read
  // is left out.
  void Assign(const std::string& fileName);

  TMediaType* GetItem(int index) const;
  // Replaces the content of the item at index with a copy of mediaType.
  void SetItem(int index, const TMediaType* mediaType);
  // GetMediaTypeDescription of the item; "" for an index out of range or a null item.
  std::string GetMediaDescription(int index) const;
  int GetCount() const { return static_cast<int>(FMediaTypes.size()); }
  // Takes ownership; null is kept as an empty slot.
  void Add(TMediaType* mediaType);
  void Delete(int index);
  void Clear() { FMediaTypes.clear(); }

 private:
  void Check(int index) const;

  std::vector<std::unique_ptr<TMediaType>> FMediaTypes;
};
