// TBCMediaType: the framework's non-owning view of a media type record, with the
// comparisons that connection negotiation needs. It owns nothing: the record's lifetime
// is the caller's (records follow the ownership rules of Kinetra/DSUtil/MediaTypeUtil.h).
// Every operation requires MediaType (and the other record) to point at a record.
#pragma once

#include "dshow/MediaTypes.h"

struct TBCMediaType {
  AM_MEDIA_TYPE* MediaType;

  // Same major type, subtype, format type and format bytes. Sample size, fixed-size and
  // temporal-compression flags and pUnk are not compared.
  bool Equal(const TBCMediaType& other) const { return Equal(other.MediaType); }
  bool Equal(const AM_MEDIA_TYPE* other) const;
  // Whether the viewed record is one of the types `partial` describes: its null GUIDs
  // are wildcards; a format type given must match with the same format bytes.
  bool MatchesPartial(const AM_MEDIA_TYPE* partial) const;
  // No major type or no format type (a null subtype alone is not partial).
  bool IsPartiallySpecified() const;
  bool IsValid() const;
  // The framework's empty type: all zero, lSampleSize 1, bFixedSizeSamples true (-1).
  // Frees nothing the record held.
  void InitMediaType();
  ULONG FormatLength() const { return MediaType->cbFormat; }
};
