/*
 * Turns line-21 byte pairs into a grid of caption cells. Feed checks parity and drops repeated
 * control pairs, then sends control pairs through Control to Preamble (cursor and attributes) or
 * Command (style and erasing), and characters to Put. The current style decides which of two
 * memories is written: pop-on fills the hidden one, which a later command swaps onto the screen,
 * while the other styles write the shown one. The bool handed back up this chain tells the caller
 * to redraw. GopPacketPairs stands apart and only unpacks a packet into pairs for Feed.
 */
#include "Line21Caption.h"

#include <algorithm>
#include <bit>

namespace kinetra {
namespace {

// Example: 0x94 has three bits set and passes; 0x14 has two and fails.
bool OddParity(BYTE b) { return (std::popcount(static_cast<unsigned>(b)) & 1) != 0; }

// The basic character set: ASCII with nine places changed.
char16_t BasicCharacter(BYTE c) {
  switch (c) {
    case 0x2A: return u'\u00E1';
    case 0x5C: return u'\u00E9';
    case 0x5E: return u'\u00ED';
    case 0x5F: return u'\u00F3';
    case 0x60: return u'\u00FA';
    case 0x7B: return u'\u00E7';
    case 0x7C: return u'\u00F7';
    case 0x7D: return u'\u00D1';
    case 0x7E: return u'\u00F1';
    case 0x7F: return u'\u25A0';
    default: return static_cast<char16_t>(c);
  }
}

// The special characters, second bytes 0x30..0x3F; 0x39 is the transparent space (an
// empty cell that still takes its place).
constexpr char16_t kSpecial[16] = {u'\u00AE', u'\u00B0', u'\u00BD', u'\u00BF', u'\u2122', u'\u00A2',
                                   u'\u00A3', u'\u266A', u'\u00E0', 0,        u'\u00E8', u'\u00E2',
                                   u'\u00EA', u'\u00EE', u'\u00F4', u'\u00FB'};

// The first row of each preamble group (first byte & 7); the second byte's bit 5 picks
// the next row.
constexpr int kPreambleRow[8] = {11, 1, 3, 12, 14, 5, 7, 9};

}  // namespace

void TLine21Caption::SetChannel(int channel) {
  // Any value but 2 selects channel 1.
  FChannel = channel == 2 ? 2 : 1;
  Reset();
}

void TLine21Caption::Reset() {
  // FChannel survives a reset. With the style back to none, characters are dropped until a command
  // sets a style.
  FShown = {};
  FHidden = {};
  FStyle = AM_L21_CCSTYLE_None;
  FRollRows = 2;
  FRow = kCaptionRows;
  FColumn = 0;
  FColor = TCaptionColor::White;
  FItalic = FUnderline = false;
  FTextMode = false;
  FHaveLastControl = false;
  FDataChannel = 1;
}

std::u16string TLine21Caption::RowText(int row) const {
  std::u16string text;
  if (row < 1 || row > kCaptionRows) return text;
  for (const TCaptionCell& cell : FShown[static_cast<size_t>(row - 1)]) text += cell.ch ? cell.ch : u' ';
  // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(u' ') + 1);
  return text;
}

bool TLine21Caption::Feed(BYTE first, BYTE second) {
  if (!OddParity(first)) return false;
  const BYTE b1 = first & 0x7F;
  const BYTE b2 = second & 0x7F;
  const bool secondValid = OddParity(second);
  if (b1 >= 0x10 && b1 <= 0x1F) {
    if (!secondValid) return false;
    // The repeat clears the record, so a third identical pair counts as a new command. A pair
    // dropped for parity above leaves the record alone, so when the first copy is damaged the
    // second one is carried out.
    if (FHaveLastControl && FLastControl[0] == b1 && FLastControl[1] == b2) {
      FHaveLastControl = false;  // the repeated copy
      return false;
    }
    FHaveLastControl = true;
    FLastControl[0] = b1;
    FLastControl[1] = b2;
    return Control(b1, b2);
  }
  FHaveLastControl = false;
  if (b1 < 0x20) return false;  // padding, or data of another service
  if (FDataChannel != FChannel || FTextMode || FStyle == AM_L21_CCSTYLE_None) return false;
  bool changed = Put(BasicCharacter(b1));
  if (secondValid && b2 >= 0x20) changed |= Put(BasicCharacter(b2));
  return changed;
}

bool TLine21Caption::Control(BYTE first, BYTE second) {
  // Stored before the channel test, so that Feed also drops the characters that follow another
  // channel's control pair.
  FDataChannel = (first & 0x08) ? 2 : 1;
  if (FDataChannel != FChannel) return false;
  const BYTE group = first & 0x07;
  if (second >= 0x40) return Preamble(first, second);
  if (group == 0x04 && second >= 0x20 && second <= 0x2F) return Command(second);
  if (FTextMode || FStyle == AM_L21_CCSTYLE_None) return false;
  if (group == 0x01 && second >= 0x20 && second <= 0x2F) {
    // Mid-row: colour or italics from here on, shown as a space.
    const BYTE code = (second >> 1) & 0x07;
    // Example: 0x2E gives (0x2E >> 1) & 7 = 7, italics; 0x2D gives 6, magenta, with the underline
    // from bit 0. 7 has no TCaptionColor value.
    FItalic = code == 7;
    FColor = FItalic ? TCaptionColor::White : static_cast<TCaptionColor>(code);
    FUnderline = (second & 1) != 0;
    return Put(u' ');
  }
  if (group == 0x01 && second >= 0x30 && second <= 0x3F) {
    const char16_t ch = kSpecial[second - 0x30];
    if (ch) return Put(ch);
    // The transparent space moves the cursor only; what the cell held stays.
    FColumn = std::min(FColumn + 1, kCaptionColumns - 1);
    return false;
  }
  if (group == 0x07 && second >= 0x21 && second <= 0x23) {
    FColumn = std::min(FColumn + (second - 0x20), kCaptionColumns - 1);
    return false;
  }
  return false;
}

bool TLine21Caption::Command(BYTE code) {
  switch (code) {
    case 0x20:  // RCL: pop-on captions load into the hidden memory
      FTextMode = false;
      FStyle = AM_L21_CCSTYLE_PopOn;
      return false;
    case 0x21:  // BS
      if (FTextMode || FStyle == AM_L21_CCSTYLE_None || FColumn == 0) return false;
      --FColumn;
      Target()[static_cast<size_t>(FRow - 1)][static_cast<size_t>(FColumn)] = TCaptionCell{};
      return TargetShown();
    case 0x24: {  // DER
      if (FTextMode || FStyle == AM_L21_CCSTYLE_None) return false;
      TCaptionRow& row = Target()[static_cast<size_t>(FRow - 1)];
      std::fill(row.begin() + FColumn, row.end(), TCaptionCell{});
      return TargetShown();
    }
    case 0x25:
    case 0x26:
    case 0x27: {  // RU2..RU4
      FTextMode = false;
      // Tested before StartRollUp, which changes the style and, coming from another style, clears
      // both memories.
      const bool wasShowing = FStyle != AM_L21_CCSTYLE_RollUp && FShown != TCaptionMemory{};
      StartRollUp(code - 0x23);
      return wasShowing;
    }
    case 0x29:  // RDC: paint-on captions go straight to the screen
      FTextMode = false;
      FStyle = AM_L21_CCSTYLE_PaintOn;
      return false;
    case 0x2A:  // TR
    case 0x2B:  // RTD
      FTextMode = true;
      return false;
    case 0x2C: {  // EDM
      const bool wasShowing = FShown != TCaptionMemory{};
      FShown = {};
      return wasShowing;
    }
    case 0x2D:  // CR
      return FTextMode ? false : CarriageReturn();
    case 0x2E:  // ENM
      FHidden = {};
      return false;
    case 0x2F:  // EOC: the loaded caption shows
      FTextMode = false;
      std::swap(FShown, FHidden);
      FStyle = AM_L21_CCSTYLE_PopOn;
      // After the swap FHidden holds what was on screen, so this compares new with old. The old
      // caption stays in the hidden memory until it is erased or overwritten.
      return FShown != FHidden;
    default:  // alarms and flash: nothing to show
      return false;
  }
}

bool TLine21Caption::Preamble(BYTE first, BYTE second) {
  const BYTE group = first & 0x07;
  if (group == 0 && (second & 0x20)) return false;  // undefined row
  // Example: 0x14 0x54 has group 4 and bit 5 clear, so row 14; its attributes are 10, which
  // indents to column (10 - 8) * 4 = 8.
  const int row = kPreambleRow[group] + ((second & 0x20) ? 1 : 0);
  const BYTE attributes = (second >> 1) & 0x0F;
  FUnderline = (second & 1) != 0;
  FItalic = attributes == 7;
  FColor = attributes < 7 ? static_cast<TCaptionColor>(attributes) : TCaptionColor::White;
  FColumn = attributes >= 8 ? (attributes - 8) * 4 : 0;
  if (FStyle != AM_L21_CCSTYLE_RollUp) {
    FRow = row;
    return false;
  }
  // Roll-up: the row names the new base row; the window's text moves with it.
  const int base = std::max(row, FRollRows);
  if (base == FRow) return false;
  // The base is at least FRollRows, so base - 1 - k cannot go below 0: a 3-row window sent to row
  // 1 gets base 3. Copying into an empty memory lets the old and new windows overlap and clears
  // the rows outside.
  TCaptionMemory moved{};
  for (int k = 0; k < FRollRows; ++k)
    moved[static_cast<size_t>(base - 1 - k)] = FShown[static_cast<size_t>(FRow - 1 - k)];
  const bool changed = moved != FShown;
  FShown = moved;
  FRow = base;
  return changed;
}

bool TLine21Caption::Put(char16_t ch) {
  if (FStyle == AM_L21_CCSTYLE_None) return false;
  TCaptionCell& cell = Target()[static_cast<size_t>(FRow - 1)][static_cast<size_t>(FColumn)];
  const TCaptionCell written{ch, FColor, FItalic, FUnderline};
  const bool changed = cell != written;
  cell = written;
  // In the last column the cursor stays put, so further characters overwrite that cell.
  if (FColumn < kCaptionColumns - 1) ++FColumn;
  return changed && TargetShown();
}

bool TLine21Caption::CarriageReturn() {
  if (FStyle != AM_L21_CCSTYLE_RollUp) return false;
  const TCaptionMemory before = FShown;
  // Example: base 15 with 3 rows gives top 13; row 13 takes row 14, row 14 takes row 15, and row
  // 15 is emptied.
  const int top = FRow - FRollRows + 1;
  for (int r = top; r < FRow; ++r) FShown[static_cast<size_t>(r - 1)] = FShown[static_cast<size_t>(r)];
  FShown[static_cast<size_t>(FRow - 1)] = TCaptionRow{};
  FColumn = 0;
  return FShown != before;
}

void TLine21Caption::StartRollUp(int rows) {
  if (FStyle != AM_L21_CCSTYLE_RollUp) {
    FShown = {};
    FHidden = {};
    FRow = kCaptionRows;
    FColumn = 0;
  }
  FStyle = AM_L21_CCSTYLE_RollUp;
  FRollRows = rows;
  // The window must fit on the screen: CarriageReturn and Preamble index up to FRollRows - 1 rows
  // above FRow.
  if (FRow < rows) FRow = rows;
  // Rows above the window leave the screen.
  for (int r = 1; r <= FRow - rows; ++r) FShown[static_cast<size_t>(r - 1)] = TCaptionRow{};
}

std::vector<std::pair<BYTE, BYTE>> GopPacketPairs(const BYTE* data, size_t length) {
  std::vector<std::pair<BYTE, BYTE>> pairs;
  if (!data || length < 5 || data[0] != 'C' || data[1] != 'C' || data[2] != 0x01 || data[3] != 0xF8) return pairs;
  // Reads no more entries than the data holds: a count of 15 asks for 30, but a length of 65 has
  // room for (65 - 5) / 3 = 20. The length test above keeps the subtraction from wrapping.
  const size_t entries = std::min<size_t>(static_cast<size_t>(data[4] & 0x1F) * 2, (length - 5) / 3);
  for (size_t k = 0; k < entries; ++k) {
    const BYTE* entry = data + 5 + 3 * k;
    if (entry[0] == 0xFF) pairs.emplace_back(entry[1], entry[2]);
  }
  return pairs;
}

}  // namespace kinetra
