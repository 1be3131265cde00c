// A push source for the line-21 tests: delivers given samples of caption data
// (MEDIATYPE_AUXLine21Data of a given subtype, one sample per field at 30 a second),
// then ends its stream; the byte pairs of captions built from their parts; and where a
// picture with captions differs from the same picture without.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Kinetra/BaseClass/Source.h"
#include "Pictures.h"

namespace kinetra::test {

class TLine21PairSource final : public TBCSource {
 public:
  TLine21PairSource(const GUID& subtype, std::vector<std::vector<BYTE>> samples);
};

// A byte with its odd-parity bit set.
BYTE WithParity(BYTE b);
// A control pair of data channel 1, sent twice as captions send them.
void AddControl(std::vector<BYTE>& pairs, BYTE first, BYTE second);
// The text as pairs of characters with parity (an odd length ends in a null byte).
void AddText(std::vector<BYTE>& pairs, const std::string& text);
// One sample per pair.
std::vector<std::vector<BYTE>> PairSamples(const std::vector<BYTE>& pairs);
// Pop-on "HELLO 608" at row 14, indented by four columns (RCL, ENM, PAC, text, EOC).
std::vector<BYTE> PopOnPairs();

// The rows in which some colour byte of a and b (of one size) differs by more than 60.
std::set<LONG> RowsThatDiffer(const TPicture& a, const TPicture& b);

}  // namespace kinetra::test
