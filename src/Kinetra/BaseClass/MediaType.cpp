/*
 * Compares and resets media type records in place, without allocating or freeing. Equal wants full
 * identity, MatchesPartial lets null GUIDs stand for anything, and both leave the format block to
 * SameFormatBytes.
 */
#include "Kinetra/BaseClass/MediaType.h"

#include <cstring>

namespace {

// Reads a->cbFormat bytes from both blocks, so callers compare the two lengths first. A length of
// zero returns before either pointer is touched, since it may be null.
bool SameFormatBytes(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
  return a->cbFormat == 0 || std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

}  // namespace

bool TBCMediaType::Equal(const AM_MEDIA_TYPE* other) const {
  return MediaType->majortype == other->majortype && MediaType->subtype == other->subtype &&
         MediaType->formattype == other->formattype && MediaType->cbFormat == other->cbFormat &&
         SameFormatBytes(MediaType, other);
}

bool TBCMediaType::MatchesPartial(const AM_MEDIA_TYPE* partial) const {
  if (partial->majortype != GUID_NULL && partial->majortype != MediaType->majortype) return false;
  if (partial->subtype != GUID_NULL && partial->subtype != MediaType->subtype) return false;
  // With a null format type the format block is not looked at: a partial type giving only the
  // major type matches whatever the format.
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != MediaType->formattype) return false;
    if (partial->cbFormat != MediaType->cbFormat) return false;
    if (!SameFormatBytes(MediaType, partial)) return false;
  }
  return true;
}

bool TBCMediaType::IsPartiallySpecified() const {
  return MediaType->majortype == GUID_NULL || MediaType->formattype == GUID_NULL;
}

bool TBCMediaType::IsValid() const { return MediaType->majortype != GUID_NULL; }

void TBCMediaType::InitMediaType() {
  std::memset(MediaType, 0, sizeof(AM_MEDIA_TYPE));
  MediaType->lSampleSize = 1;
  MediaType->bFixedSizeSamples = -1;
}
