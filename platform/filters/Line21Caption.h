// TLine21Caption: the caption memories of one line-21 data channel, fed with the byte
// pairs of field 1 as they arrive (with their parity bits).
//
// Decoding: each byte carries odd parity in bit 7; a pair whose first byte fails it, or
// a control pair whose second byte fails it, is dropped whole (a failed second byte of
// two characters drops that character only). Control pairs (first byte 0x10..0x1F)
// name their data channel in bit 3 and are sent twice: the second copy of a control
// pair that follows its first at once is ignored. Characters belong to the channel of
// the last control pair. Understood: the miscellaneous commands (pop-on RCL/EOC, roll-up
// RU2..RU4 and CR, paint-on RDC, BS, DER, EDM, ENM, TO1..TO3; TR and RTD switch the
// channel to text mode, whose characters are not shown), preamble address codes (row,
// indent, colour, italics, underline), mid-row codes, the basic and the special
// character sets. Everything else (extended characters, background attributes, XDS) is
// dropped.
//
// Threads: none of its own; the owner serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dshow/Line21.h"

namespace kinetra {

inline constexpr int kCaptionRows = 15;
inline constexpr int kCaptionColumns = 32;

enum class TCaptionColor : uint8_t { White, Green, Blue, Cyan, Red, Yellow, Magenta };

// One character cell; ch 0 is an empty cell (no text, no box).
struct TCaptionCell {
  char16_t ch = 0;
  TCaptionColor color = TCaptionColor::White;
  bool italic = false;
  bool underline = false;
  bool operator==(const TCaptionCell&) const = default;
};
using TCaptionRow = std::array<TCaptionCell, kCaptionColumns>;
using TCaptionMemory = std::array<TCaptionRow, kCaptionRows>;  // row 1 at index 0

class TLine21Caption {
 public:
  // The data channel decoded: 1 or 2. Clears the memories.
  void SetChannel(int channel);
  int Channel() const { return FChannel; }
  // Empty memories, no style, the cursor home.
  void Reset();
  // One pair as received; true when the shown memory changed.
  bool Feed(BYTE first, BYTE second);

  const TCaptionMemory& Shown() const { return FShown; }
  AM_LINE21_CCSTYLE Style() const { return FStyle; }
  // Row 1..15 of the shown memory as text: empty cells are blanks, trailing blanks go.
  std::u16string RowText(int row) const;

 private:
  bool Control(BYTE first, BYTE second);
  bool Command(BYTE code);
  bool Preamble(BYTE first, BYTE second);
  bool Put(char16_t ch);
  bool CarriageReturn();
  void StartRollUp(int rows);
  TCaptionMemory& Target() { return FStyle == AM_L21_CCSTYLE_PopOn ? FHidden : FShown; }
  bool TargetShown() const { return FStyle != AM_L21_CCSTYLE_PopOn; }

  int FChannel = 1;
  int FDataChannel = 1;  // of the last control pair
  bool FTextMode = false;
  bool FHaveLastControl = false;
  BYTE FLastControl[2] = {0, 0};
  AM_LINE21_CCSTYLE FStyle = AM_L21_CCSTYLE_None;
  int FRollRows = 2;
  int FRow = kCaptionRows;  // 1..15
  int FColumn = 0;          // 0..31
  TCaptionColor FColor = TCaptionColor::White;
  bool FItalic = false;
  bool FUnderline = false;
  TCaptionMemory FShown{};
  TCaptionMemory FHidden{};
};

// The field-1 byte pairs of one GOP user-data packet: "CC", 0x01, 0xF8, a byte whose
// low five bits count the pairs of pairs, then three-byte entries (0xFF: field 1, 0xFE:
// field 2, then the two bytes). Entries beyond the data are ignored; a packet without
// that header gives none.
std::vector<std::pair<BYTE, BYTE>> GopPacketPairs(const BYTE* data, size_t length);

}  // namespace kinetra
