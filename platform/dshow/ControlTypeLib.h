// The type library of the graph's automation interfaces (dshow/Control.h): IMediaControl,
// IMediaEvent, IMediaEventEx, IMediaPosition, IBasicAudio, IVideoWindow, IBasicVideo and
// IBasicVideo2. It is registered when this library is loaded: LoadRegTypeLib with
// LIBID_QuartzTypeLib version 1.0, or LoadTypeLib("control.tlb"), finds it. Members are
// named as in the interfaces, properties without their get_/put_ prefix.
#pragma once

#include "com/Guid.h"

inline constexpr GUID LIBID_QuartzTypeLib = MakeGuid("{56A868B0-0AD4-11CE-B03A-0020AF0BA770}");
