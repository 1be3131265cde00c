// Media type records, FOURCC codes and bitmap format helpers.
//
// Ownership of an AM_MEDIA_TYPE, binding everywhere in the system: the format block and
// any record on the heap come from the COM task allocator and go back to it; a record
// owns its format block exactly when cbFormat is not 0 (with cbFormat 0 it owns nothing,
// whatever pbFormat holds); a record holds one reference on pUnk when it is set. True in
// the record's 32-bit booleans is written as -1.
//
// The routines keep no state and may run on any thread; a record must not be copied
// while another thread frees it. Broken preconditions raise EAssertionFailed; allocation
// failures are reported through the result, never thrown.
#pragma once

#include <string>
#include <string_view>

#include "com/Guid.h"
#include "dshow/MediaTypes.h"
#include "vcl/SysUtils.h"

// Subtypes of formats that the runtime's identifier list does not name.
inline constexpr GUID MEDIASUBTYPE_MP42 = MakeGuid("{3234504D-0000-0010-8000-00AA00389B71}");     // 'MP42'
inline constexpr GUID MEDIASUBTYPE_DIVX = MakeGuid("{58564944-0000-0010-8000-00AA00389B71}");     // 'DIVX'
inline constexpr GUID MEDIASUBTYPE_VOXWARE = MakeGuid("{00000075-0000-0010-8000-00AA00389B71}");  // tag 0x75

// Red, green and blue masks of the 16-bit and 24-bit true colour layouts.
inline constexpr DWORD bits555[3] = {0x7C00, 0x03E0, 0x001F};
inline constexpr DWORD bits565[3] = {0xF800, 0x07E0, 0x001F};
inline constexpr DWORD bits888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// --- Media type records ------------------------------------------------------------

// A new task-allocator record holding a deep copy of source; null when the record cannot
// be allocated. A format block that cannot be allocated leaves the copy's format empty.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep copy of source into target (two different records): the format block is
// duplicated (left empty, cbFormat 0, when it cannot be allocated) and pUnk gains a
// reference. What target held before is overwritten unreleased: free it first.
void CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Releases what the record owns (format block, pUnk reference) and clears those fields;
// the record itself stays. The two are the same routine.
void FreeMediaType(AM_MEDIA_TYPE* mt);
void UtilFreeMediaType(AM_MEDIA_TYPE* mt);
// FreeMediaType, then frees the task-allocator record itself; null is ignored.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
void UtilDeleteMediaType(AM_MEDIA_TYPE* mt);

// Describes an audio format in mt (an initialised record): audio major type, the subtype
// of the format tag (the SubFormat of an extensible format), FORMAT_WaveFormatEx, fixed
// size samples of nBlockAlign bytes, no pUnk. With setFormat a copy of the format becomes
// mt's format block (18 bytes with cbSize 0 for PCM, else 18 + cbSize bytes), replacing
// and freeing the block mt owned. formatSize is the number of bytes readable at format:
// a format whose needed bytes (the block to copy, the SubFormat of an extensible format)
// are not all within it, or an extensible format whose cbSize cannot hold its SubFormat,
// gives E_INVALIDARG and leaves mt untouched. Without formatSize the caller vouches for
// 18 + cbSize bytes (16 for PCM, whose cbSize is not read).
// E_OUTOFMEMORY when the block cannot be allocated: mt's format is then empty.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* mt, bool setFormat);
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, size_t formatSize, AM_MEDIA_TYPE* mt, bool setFormat);

// --- FOURCC codes ----------------------------------------------------------------------

constexpr DWORD MAKEFOURCC(char c0, char c1, char c2, char c3) {
  return static_cast<DWORD>(static_cast<BYTE>(c0)) | (static_cast<DWORD>(static_cast<BYTE>(c1)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c2)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(c3)) << 24);
}
// The FOURCC GUID of a code: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID FOURCCMap(DWORD code) { return FourccGuid(code); }
// The first four bytes of text as a little-endian code; text must have at least four.
DWORD FCC(std::string_view text);
// Readable form of a bitmap compression code: "RGB", "RLE8", "RLE4", "BITFIELDS" for
// 0..3, else the code's bytes lowest first up to the first zero byte.
std::string GetFOURCC(DWORD code);

// --- Bitmaps and video formats -----------------------------------------------------

// Bytes of pixel data: the row stride (rows padded to 32 bits) times |biHeight|. A
// negative width gives 0 and a size beyond 32 bits gives 0xFFFFFFFF.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header);
// Bytes of a VIDEOINFOHEADER block carrying this header: 48 + biSize, plus the colour
// table of an image of 8 bits or less, plus 12 for BI_BITFIELDS masks. Requires biSize
// >= 40, biClrUsed 0 above 8 bits per pixel, and a result that fits in 32 bits.
LONG GetBitmapFormatSize(const BITMAPINFOHEADER& header);
// Subtype of a 16-bit image (biBitCount must be 16): RGB555 for BI_RGB; for BI_BITFIELDS
// the masks that follow the 40-byte header give RGB555 or RGB565, other masks (and any
// other compression) GUID_NULL. available is the number of bytes readable at header;
// fewer than 52 leaves the masks unread and BI_BITFIELDS gives GUID_NULL. Without it
// the caller vouches for the masks of a BI_BITFIELDS header.
GUID GetTrueColorType(const BITMAPINFOHEADER* header);
GUID GetTrueColorType(const BITMAPINFOHEADER* header, size_t available);
// Subtype of any bitmap header: FOURCCMap(biCompression) unless BI_RGB or BI_BITFIELDS,
// else by bit count (1, 4, 8, 16 through GetTrueColorType, 24, 32; GUID_NULL otherwise).
GUID GetBitmapSubtype(const BITMAPINFOHEADER* header);
GUID GetBitmapSubtype(const BITMAPINFOHEADER* header, size_t available);
// rcSource of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type when it is not empty, else
// (0, 0, |biWidth|, |biHeight|) of its bitmap header; the empty rectangle when the format
// is of neither kind or shorter than its record.
RECT GetSourceRectFromMediaType(const AM_MEDIA_TYPE& mt);
// The largest rectangle with the image's proportions, centred in area. An image without
// width or height gives the empty rectangle at the centre of area.
RECT StretchRect(const RECT& area, const RECT& image);
