// The system profiles. Multiple-bit-rate profiles ("MBR", a range in the name) write one
// stream of each kind at the top of their range; variable-bit-rate profiles ("VBR")
// encode at the nominal rate given. WMA2 encodes no less than 24 Kbps, so the dial-up
// profiles spend that on sound and the rest on pictures.
// Rates are in Kbps, like those in the names.
#include "AsfProfiles.h"

#include <iterator>

namespace kinetra::filters {
namespace {

// clang-format off
const TAsfProfile kProfiles[] = {
  // GUID                                        name                                                                    video: w    h  fps  Kbps   audio: rate ch Kbps
  {MakeGuid("{FEEDBCDF-3FAC-4C93-AC0D-47941EC72C0B}"), u"Windows Media Video 8 for Color Pocket PCs (255 Kbps)",           {208, 160, 15, 223}, {44100, 2, 32}},
  {MakeGuid("{AEE16DFA-2C14-4A2F-AD3F-A3034031784F}"), u"Windows Media Video 8 for Color Pocket PCs (150 Kbps)",           {208, 160, 15, 118}, {44100, 2, 32}},
  {MakeGuid("{D66920C4-C21F-4EC8-A0B4-95CF2BD57FC4}"), u"Windows Media Video 8 for Dial-up Modems (28.8 to 56 Kbps)",      {160, 120, 15,  26}, {22050, 1, 24}},
  {MakeGuid("{5BDB5A0E-979E-47D3-9596-73B386392A55}"), u"Windows Media Video 8 for Local Area Network (100 to 768 Kbps)",  {320, 240, 30, 704}, {44100, 2, 64}},
  {MakeGuid("{D8722C69-2419-4B36-B4E0-6E17B60564E5}"), u"Windows Media Video 8 for Local Area Network (28.8 to 100 Kbps)", {176, 144, 15,  68}, {22050, 1, 32}},
  {MakeGuid("{3DF678D9-1352-4186-BBF8-74F0C19B6AE2}"), u"Windows Media Video 8 for Dial-up Modems (28.8 Kbps)",            {160, 120, 10,  20}, {22050, 1, 24}},
  {MakeGuid("{254E8A96-2612-405C-8039-F0BF725CED7D}"), u"Windows Media Video 8 for Dial-up Modems (56 Kbps)",              {176, 144, 15,  32}, {22050, 1, 24}},
  {MakeGuid("{A2E300B4-C2D4-4FC0-B5DD-ECBD948DC0DF}"), u"Windows Media Video 8 for Local Area Network (100 Kbps)",         {320, 240, 15,  68}, {22050, 1, 32}},
  {MakeGuid("{BBC75500-33D2-4466-B86B-122B201CC9AE}"), u"Windows Media Video 8 for Local Area Network (256 Kbps)",         {320, 240, 30, 224}, {44100, 2, 32}},
  {MakeGuid("{29B00C2B-09A9-48BD-AD09-CDAE117D1DA7}"), u"Windows Media Video 8 for Local Area Network (384 Kbps)",         {320, 240, 30, 320}, {44100, 2, 64}},
  {MakeGuid("{74D01102-E71A-4820-8F0D-13D2EC1E4872}"), u"Windows Media Video 8 for Local Area Network (768 Kbps)",         {640, 480, 30, 704}, {44100, 2, 64}},
  {MakeGuid("{C8C2985F-E5D9-4538-9E23-9B21BF78F745}"), u"Windows Media Video 8 for Broadband (NTSC, 700 Kbps)",            {640, 480, 30, 636}, {44100, 2, 64}},
  {MakeGuid("{931D1BEE-617A-4BCD-9905-CCD0786683EE}"), u"Windows Media Video 8 for Broadband (NTSC, 1400 Kbps)",           {640, 480, 30, 1272}, {44100, 2, 128}},
  {MakeGuid("{9227C692-AE62-4F72-A7EA-736062D0E21E}"), u"Windows Media Video 8 for Broadband (PAL, 384 Kbps)",             {384, 288, 25, 320}, {44100, 2, 64}},
  {MakeGuid("{EC298949-639B-45E2-96FD-4AB32D5919C2}"), u"Windows Media Video 8 for Broadband (PAL, 700 Kbps)",             {720, 576, 25, 636}, {44100, 2, 64}},
  {MakeGuid("{7EA3126D-E1BA-4716-89AF-F65CEE0C0C67}"), u"Windows Media Audio 8 for Dial-up Modem (Mono, 28.8 Kbps)",       {}, {22050, 1, 24}},
  {MakeGuid("{7E4CAB5C-35DC-45BB-A7C0-19B28070D0CC}"), u"Windows Media Audio 8 for Dial-up Modem (FM Radio Stereo, 28.8 Kbps)", {}, {22050, 2, 24}},
  {MakeGuid("{60907F9F-B352-47E5-B210-0EF1F47E9F9D}"), u"Windows Media Audio 8 for ISDN (32 Kbps)",                        {}, {44100, 2, 32}},
  {MakeGuid("{5EE06BE5-492B-480A-8A8F-12F373ECF9D4}"), u"Windows Media Audio 8 for Broadband (Near CD Quality, 48 Kbps)",  {}, {44100, 2, 48}},
  {MakeGuid("{09BB5BC4-3176-457F-8DD6-3CD919123E2D}"), u"Windows Media Audio 8 for Broadband (CD Quality, 64 Kbps)",       {}, {44100, 2, 64}},
  {MakeGuid("{1FC81930-61F2-436F-9D33-349F2A1C0F10}"), u"Windows Media Audio 8 for Broadband (CD Quality, 96 Kbps)",       {}, {44100, 2, 96}},
  {MakeGuid("{407B9450-8BDC-4EE5-88B8-6F527BD941F2}"), u"Windows Media Audio 8 for Broadband (CD Quality, 128 Kbps)",      {}, {44100, 2, 128}},
  {MakeGuid("{8C45B4C7-4AEB-4F78-A5EC-88420B9DADEF}"), u"Windows Media Video 8 for Dial-up Modem (No audio, 28.8 Kbps)",   {160, 120, 15,  28}, {}},
  {MakeGuid("{6E2A6955-81DF-4943-BA50-68A986A708F6}"), u"Windows Media Video 8 for Dial-up Modem (No audio, 56 Kbps)",     {176, 144, 15,  50}, {}},
  {MakeGuid("{3510A862-5850-4886-835F-D78EC6A64042}"), u"Windows Media Video 8 for Broadband (Fair quality VBR)",          {320, 240, 30, 500}, {44100, 2, 64}},
  {MakeGuid("{0F10D9D3-3B04-4FB0-A3D3-88D4AC854ACC}"), u"Windows Media Video 8 for Broadband (High quality VBR)",          {640, 480, 30, 1000}, {44100, 2, 96}},
  {MakeGuid("{048439BA-309C-440E-9CB4-3DCCA3756423}"), u"Windows Media Video 8 for Broadband (Best quality VBR)",          {640, 480, 30, 2000}, {44100, 2, 128}},
};
// clang-format on
static_assert(std::size(kProfiles) == 27);

}  // namespace

// Walks the table from the top and compares GUIDs only, so the name plays no part and the first of
// two equal GUIDs would win. The pointer returned leads into the static table: it stays valid for
// the life of the process, and the caller must not free it. For example,
// {BBC75500-33D2-4466-B86B-122B201CC9AE} matches at index 8 and gives 320x240 video at 30 frames
// per second and 224 Kbps, with 44100 Hz stereo sound at 32 Kbps.
const TAsfProfile* FindAsfProfile(const GUID& guid) {
  // The loop variable has to stay a reference: its address is what the function returns, and the
  // address of a copy would dangle as soon as the loop was left.
  for (const TAsfProfile& p : kProfiles)
    if (p.guid == guid) return &p;
  // Null is the only sign of an unknown GUID; no default is put in its place, so a caller must
  // test the result before reading from it.
  return nullptr;
}

// The span views the table itself, nothing is copied, and its 27 entries keep the order of the
// rows, so moving a row changes the index at which callers see it. A reader has to allow for a
// missing stream: the rows with empty braces take the zero defaults, so indexes 15 to 21 have a
// video width of 0 (sound only), and 22 and 23 have a sample rate of 0 (pictures only).
std::span<const TAsfProfile> AsfProfiles() { return kProfiles; }

// Picks its row by position, counted from 0, so this is the ninth row: 224 Kbps of video plus 32
// of audio make the 256. A row added, removed or moved above it silently changes the default; the
// static_assert checks only the number of rows, so a swap would still compile. Keep the index in
// step with the table.
const TAsfProfile& DefaultAsfProfile() { return kProfiles[8]; }  // LAN 256 Kbps: 320x240 at 30

}  // namespace kinetra::filters
