// Form files: writing and reading a component tree in the binary form format (Filer.h) or
// the text form format, and converting between the two.
//
// Text form format (UTF-8):
//   object Name: TClassName          ("object TClassName" for an unnamed object)
//     Flag = True                    Boolean: True, False
//     Count = -42                    integer (decimal; "$" hexadecimal on input)
//     Caption = 'It''s'#13#10'fine'  string: quoted parts, '' for a quote, #n for code
//                                    point n (the writer uses it for control characters)
//     Mode = gmCapture               enumeration value, component reference, method name
//     Peer = nil                     no component, no callback
//     Options = [opA, opC]           set
//     Items = (                      list of values, one per line
//       'a'
//       'b')
//     Media.data = {                 binary data, hexadecimal, 32 bytes a line
//       0011223344...}
//     object Child: TClassName       nested objects after the properties
//     end
//   end
// Malformed text raises EParserError "<what> on line <l>, column <c>"; malformed binary
// data raises EReadError naming the offset.
#pragma once

#include <string>

#include "vcl/Filer.h"

enum TStreamOriginalFormat { sofUnknown, sofBinary, sofText };

// Looks at the stream's next bytes without consuming them.
TStreamOriginalFormat TestStreamFormat(TStream& stream);

// Converts one form from the input's position to the output's position.
void ObjectBinaryToText(TStream& input, TStream& output);
void ObjectTextToBinary(TStream& input, TStream& output);

void WriteComponent(TStream& stream, TComponent* root, TStreamOriginalFormat format = sofBinary);
// Reads a form in either format (TReader::ReadRootComponent: null instance creates the
// root, owned by `owner` or, when that is null, by the caller); findMethod becomes the
// reader's OnFindMethod.
TComponent* ReadComponent(TStream& stream, TComponent* instance = nullptr, TComponent* owner = nullptr,
                          const TReader::TFindMethodEvent& findMethod = nullptr);
void WriteComponentFile(const std::string& fileName, TComponent* root, TStreamOriginalFormat format = sofBinary);
TComponent* ReadComponentFile(const std::string& fileName, TComponent* instance = nullptr,
                              TComponent* owner = nullptr);
