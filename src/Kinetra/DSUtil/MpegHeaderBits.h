// Accessors of the packed bit-field words of MPEG-2 section headers, in host byte order.
// A getter returns its field right-aligned. A setter ORs the value, masked to the
// field's width, into the field without clearing it first: build a word by setting each
// field once on a zeroed word. Pure and reentrant.
#pragma once

#include "win32/Types.h"

// Section length bits 0-11, reserved 12-13, private indicator 14, section syntax indicator 15.
using MPEG_HEADER_BITS = WORD;
// Reserved bits 0-2, program id 3-15.
using PID_BITS = WORD;
// Current/next indicator bit 0, version number 1-5, reserved 6-7.
using MPEG_HEADER_VERSION_BITS = BYTE;

namespace kinetra::detail {
template <class Word, int Shift, int Width>
constexpr Word GetBits(const Word* word) {
  return static_cast<Word>((*word >> Shift) & ((1u << Width) - 1));
}
template <class Word, int Shift, int Width>
constexpr void SetBits(Word* word, Word value) {
  *word = static_cast<Word>(*word | ((static_cast<unsigned>(value) & ((1u << Width) - 1)) << Shift));
}
}  // namespace kinetra::detail

constexpr WORD MPEGHeaderBitsGetSectionLength(const MPEG_HEADER_BITS* w) { return kinetra::detail::GetBits<WORD, 0, 12>(w); }
constexpr WORD MPEGHeaderBitsGetReserved(const MPEG_HEADER_BITS* w) { return kinetra::detail::GetBits<WORD, 12, 2>(w); }
constexpr WORD MPEGHeaderBitsGetPrivateIndicator(const MPEG_HEADER_BITS* w) { return kinetra::detail::GetBits<WORD, 14, 1>(w); }
constexpr WORD MPEGHeaderBitsGetSectionSyntaxIndicator(const MPEG_HEADER_BITS* w) {
  return kinetra::detail::GetBits<WORD, 15, 1>(w);
}
constexpr void MPEGHeaderBitsSetSectionLength(MPEG_HEADER_BITS* w, WORD v) { kinetra::detail::SetBits<WORD, 0, 12>(w, v); }
constexpr void MPEGHeaderBitsSetReserved(MPEG_HEADER_BITS* w, WORD v) { kinetra::detail::SetBits<WORD, 12, 2>(w, v); }
constexpr void MPEGHeaderBitsSetPrivateIndicator(MPEG_HEADER_BITS* w, WORD v) { kinetra::detail::SetBits<WORD, 14, 1>(w, v); }
constexpr void MPEGHeaderBitsSetSectionSyntaxIndicator(MPEG_HEADER_BITS* w, WORD v) {
  kinetra::detail::SetBits<WORD, 15, 1>(w, v);
}

constexpr WORD PIDBitsGetReserved(const PID_BITS* w) { return kinetra::detail::GetBits<WORD, 0, 3>(w); }
constexpr WORD PIDBitsGetProgramId(const PID_BITS* w) { return kinetra::detail::GetBits<WORD, 3, 13>(w); }
constexpr void PIDBitsSetReserved(PID_BITS* w, WORD v) { kinetra::detail::SetBits<WORD, 0, 3>(w, v); }
constexpr void PIDBitsSetProgramId(PID_BITS* w, WORD v) { kinetra::detail::SetBits<WORD, 3, 13>(w, v); }

constexpr BYTE MPEGHeaderVersionBitsGetCurrentNextIndicator(const MPEG_HEADER_VERSION_BITS* w) {
  return kinetra::detail::GetBits<BYTE, 0, 1>(w);
}
constexpr BYTE MPEGHeaderVersionBitsGetVersionNumber(const MPEG_HEADER_VERSION_BITS* w) {
  return kinetra::detail::GetBits<BYTE, 1, 5>(w);
}
constexpr BYTE MPEGHeaderVersionBitsGetReserved(const MPEG_HEADER_VERSION_BITS* w) {
  return kinetra::detail::GetBits<BYTE, 6, 2>(w);
}
constexpr void MPEGHeaderVersionBitsSetCurrentNextIndicator(MPEG_HEADER_VERSION_BITS* w, BYTE v) {
  kinetra::detail::SetBits<BYTE, 0, 1>(w, v);
}
constexpr void MPEGHeaderVersionBitsSetVersionNumber(MPEG_HEADER_VERSION_BITS* w, BYTE v) {
  kinetra::detail::SetBits<BYTE, 1, 5>(w, v);
}
constexpr void MPEGHeaderVersionBitsSetReserved(MPEG_HEADER_VERSION_BITS* w, BYTE v) {
  kinetra::detail::SetBits<BYTE, 6, 2>(w, v);
}
