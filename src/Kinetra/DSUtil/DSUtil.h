// The media utilities: result checking and the library's exceptions, graph support
// conversions, media type records and bitmap helpers, time arithmetic and MPEG header
// bit fields, the persistent media type, device enumeration and filter persistence,
// graph inspection and the descriptive tables, DirectX version detection and the media
// buffer, the Windows Media profiles, with the platform declarations they are used with.
#pragma once

#include "Kinetra/DSUtil/BaseFilter.h"
#include "Kinetra/DSUtil/CodecGuids.h"
#include "Kinetra/DSUtil/DXVersion.h"
#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "Kinetra/DSUtil/GraphSupport.h"
#include "Kinetra/DSUtil/MediaBuffer.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/DSUtil/MpegHeaderBits.h"
#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "Kinetra/DSUtil/RunningObjectTable.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "Kinetra/DSUtil/TimeArith.h"
#include "Kinetra/DSUtil/WMProfiles.h"
#include "com/ObjIdl.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypes.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"
#include "dshow/VideoPortUuids.h"
#include "dshow/WMUuids.h"
