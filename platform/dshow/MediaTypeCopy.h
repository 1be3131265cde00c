// Deep copies of media type records inside the media runtime: the format block is a new
// task-allocator block and pUnk gets a reference of its own.
#pragma once

#include "dshow/MediaTypes.h"

namespace kinetra {

// Fills dst (whose old contents are not freed) with a deep copy of src. On failure dst
// holds no format block and no pUnk: E_OUTOFMEMORY, or E_POINTER for a record whose
// cbFormat is set without a block.
HRESULT CopyMediaTypeInto(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src);
// Frees the format block, releases pUnk and leaves the record empty.
void FreeMediaTypeContents(AM_MEDIA_TYPE& mt);

}  // namespace kinetra
