// Stored "data" properties from form files: a media type and a byte block read from any
// bytes keep a consistent record (a format block only with a length, never longer than
// the bytes that followed), describe themselves without reading past the block, and write
// back what they hold.
#include <cstdlib>
#include <cstring>

#include "Kinetra/DSUtil/BaseFilter.h"
#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "vcl/Streams.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TMemoryStream in;
    if (size) in.WriteBuffer(data, int64_t(size));
    in.SetPosition(0);
    TMediaType mt;
    mt.ReadData(in);
    const ULONG length = mt.FormatLength();
    Check((length == 0) == (mt.Format() == nullptr));
    Check(length <= (size > 72 ? size - 72 : 0));
    Check(mt.MediaTypeRec->pUnk == nullptr);
    GetMediaTypeDescription(mt.MediaTypeRec);
    TMemoryStream out;
    mt.WriteData(out);
    Check(out.GetSize() == int64_t(72 + length));
    Check(length == 0 || std::memcmp(out.Bytes().data() + 72, mt.Format(), length) == 0);
  }
  {
    TMemoryStream in;
    if (size) in.WriteBuffer(data, int64_t(size));
    in.SetPosition(0);
    TBaseFilter filter;
    filter.ReadData(in);
    Check(filter.BufferSize() <= (size > 4 ? size - 4 : 0));
    Check((filter.BufferSize() == 0) == (filter.Buffer() == nullptr));
  }
  return 0;
}
