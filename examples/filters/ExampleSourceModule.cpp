// A filter module serving the two example push sources.
#include "ExampleSources.h"

namespace {

using kinetra::examples::TTestPatternSource;
using kinetra::examples::TToneSource;

// Must agree with the major type and subtype that the pattern stream's GetMediaType fills in.
const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// A source has no input, so its single entry is an output pin.
const REGFILTERPINS kVideoPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};
const REGFILTERPINS kAudioPins[] = {
    {const_cast<LPWSTR>(u"Audio"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
};

// The source's constructor reads its name and class identifier back from this factory. std::size
// keeps the pin count in step with the table when an entry is added.
const TBCClassFactory* const kPatternFactory =
    new TBCClassFactory(CreateFromFactory<TTestPatternSource>, "Kinetra Test Pattern Source",
                        CLSID_KinetraTestPatternSource, CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE,
                        static_cast<ULONG>(std::size(kVideoPins)), kVideoPins);
// Same scheme, with the audio pin table.
const TBCClassFactory* const kToneFactory =
    new TBCClassFactory(CreateFromFactory<TToneSource>, "Kinetra Tone Source", CLSID_KinetraToneSource,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, static_cast<ULONG>(std::size(kAudioPins)),
                        kAudioPins);

}  // namespace
