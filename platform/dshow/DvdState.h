// The navigator's saved position (CLSID_DvdState, built in): IDvdState with the fields of
// DVD_STATE_DATA (IDvdStateData, filled by the navigator) and IPersistStream, so that
// OleSaveToStream writes it into a bookmark and OleLoadFromStream makes it again in any
// process. The persisted layout is in DvdIf.h; Load refuses another version or a short
// stream (VFW_E_DVD_STATE_WRONG_VERSION, VFW_E_DVD_STATE_CORRUPT) and keeps the fields it
// had. Any thread may call; the fields are guarded by the object's mutex.
#pragma once

#include "dshow/DvdIf.h"

namespace kinetra {

// The creation function of the built-in class.
HRESULT CreateDvdState(REFIID riid, void** ppv);

}  // namespace kinetra
