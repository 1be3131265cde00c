// A push source for the line-21 tests: delivers given samples of caption data
// (MEDIATYPE_AUXLine21Data of a given subtype, one sample per field at 30 a second),
// then ends its stream; and the byte pairs of captions built from their parts.
#pragma once

#include <string>
#include <vector>

#include "Kinetra/BaseClass/Source.h"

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

}  // namespace kinetra::test
