/*
 * Shows what is registered about one filter and what the live object supports, and lists the
 * capture devices with their formats. Inspect looks the filter up with FindRegisteredFilter,
 * prints the registered data, and only then creates the filter from its moniker to ask it and its
 * pins for interfaces, property pages and media types. That order keeps the registered part
 * visible when creation fails. Devices opens the filters of the two capture categories and walks
 * the capability records of their output pins. FindRegisteredFilter also serves launch, which
 * passes no category list.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "GraphTool.h"
#include "GuidNames.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/OCIdl.h"
#include "dshow/Control.h"
#include "dshow/Qedit.h"
#include "dshow/RegKey.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

namespace {

// Works byte by byte. The cast is needed because std::tolower is undefined for negative values,
// which the bytes of a non-ASCII UTF-8 name can be where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The interfaces inspect asks a created filter and its pins for.
struct KnownInterface {
  const GUID* iid;
  const char* name;
};
// Makes the printed name from the same token as the identifier, so the two cannot drift apart when
// a row is added.
#define KINETRA_KNOWN(I) KnownInterface { &IidOf<I>(), #I }

const KnownInterface kFilterInterfaces[] = {
    KINETRA_KNOWN(IMediaFilter),       KINETRA_KNOWN(IPersistStream),     KINETRA_KNOWN(IPersistPropertyBag),
    KINETRA_KNOWN(IAMFilterMiscFlags), KINETRA_KNOWN(IMediaSeeking),      KINETRA_KNOWN(IMediaPosition),
    KINETRA_KNOWN(IBasicAudio),        KINETRA_KNOWN(IBasicVideo),        KINETRA_KNOWN(IBasicVideo2),
    KINETRA_KNOWN(IVideoWindow),       KINETRA_KNOWN(IReferenceClock),    KINETRA_KNOWN(IQualityControl),
    KINETRA_KNOWN(IQualProp),          KINETRA_KNOWN(IAMDroppedFrames),   KINETRA_KNOWN(IAMLatency),
    KINETRA_KNOWN(IAMPushSource),      KINETRA_KNOWN(IFileSourceFilter),  KINETRA_KNOWN(IFileSinkFilter),
    KINETRA_KNOWN(IFileSinkFilter2),   KINETRA_KNOWN(ISampleGrabber),     KINETRA_KNOWN(IAMStreamConfig),
    KINETRA_KNOWN(IAMOpenProgress),    KINETRA_KNOWN(IKsPropertySet),     KINETRA_KNOWN(ISpecifyPropertyPages),
    KINETRA_KNOWN(IAMovieSetup),
};
const KnownInterface kPinInterfaces[] = {
    KINETRA_KNOWN(IMemInputPin),    KINETRA_KNOWN(IAsyncReader),         KINETRA_KNOWN(IMediaSeeking),
    KINETRA_KNOWN(IQualityControl), KINETRA_KNOWN(IAMStreamConfig),      KINETRA_KNOWN(IAMBufferNegotiation),
    KINETRA_KNOWN(IAMPushSource),   KINETRA_KNOWN(IAMDroppedFrames),     KINETRA_KNOWN(IKsPropertySet),
    KINETRA_KNOWN(IPinFlowControl), KINETRA_KNOWN(IPinConnection),
};
#undef KINETRA_KNOWN

// N is deduced from the table, so rows can be added to either table without keeping a count. The
// names come out in table order.
template <size_t N>
std::string InterfacesOf(IUnknown* object, const KnownInterface (&table)[N]) {
  std::string names;
  for (const KnownInterface& known : table) {
    IUnknown* found = nullptr;
    // Only the answer matters, so the reference a successful query hands out is given back at
    // once. Holding it in an IUnknown pointer works for whatever interface was asked for, because
    // every COM interface begins with the IUnknown methods.
    if (SUCCEEDED(object->QueryInterface(*known.iid, reinterpret_cast<void**>(&found))) && found) {
      found->Release();
      names += names.empty() ? known.name : std::string(", ") + known.name;
    }
  }
  return names.empty() ? "none of the known ones" : names;
}

// The media types a pin offers, in words.
std::vector<std::string> OfferedTypes(IPin* pin) {
  std::vector<std::string> types;
  ComPtr<IEnumMediaTypes> e;
  // A pin that will not enumerate gives an empty list, and PrintCreated then prints no type lines
  // for it.
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return types;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    // The end of the list is S_FALSE, which is a success code, so SUCCEEDED would not stop the
    // loop here.
    if (e->Next(1, &mt, &fetched) != S_OK || !mt) break;
    types.push_back(DescribeMediaType(*mt));
    // The caller owns each type it fetched: this frees the format block and the structure itself,
    // so the description has to be made first.
    DeleteMediaType(mt);
  }
  return types;
}

// The shared object registered as the class's in-process server, or how it is served.
std::string ModuleOf(const std::string& clsid) {
  RegKey key;
  std::u16string path;
  // A missing key, an unreadable value and an empty path all fall through to the answer below.
  if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + Utf8ToUtf16(clsid) + u"\\InprocServer32") == ERROR_SUCCESS &&
      key.ReadString(u"", &path) && !path.empty())
    return Utf16ToUtf8(path);
  return "built into the runtime";
}

void PrintCreated(IBaseFilter* filter, std::ostream& out) {
  out << "  interfaces: " << InterfacesOf(filter, kFilterInterfaces) << "\n";
  ComPtr<ISpecifyPropertyPages> specify;
  CAUUID pages{};
  // GetPages allocates the array and leaves it to the caller, hence the CoTaskMemFree after
  // printing. Without the interface, or when the call fails, the whole line is left out, while an
  // empty page list prints "none".
  if (SUCCEEDED(Query(filter, std::addressof(specify))) && SUCCEEDED(specify->GetPages(&pages))) {
    out << "  property pages:";
    for (ULONG i = 0; i < pages.cElems; ++i) out << " " << GuidText(pages.pElems[i]);
    out << (pages.cElems ? "\n" : " none\n");
    CoTaskMemFree(pages.pElems);
  }
  // The filter has been created but not connected to anything, so pins that it makes only once its
  // input is connected do not show up here.
  const std::vector<ComPtr<IPin>> pins = PinsOf(filter);
  out << "  pins (" << pins.size() << "):\n";
  for (const ComPtr<IPin>& pin : pins) {
    out << "    " << (DirectionOf(pin.Get()) == PINDIR_OUTPUT ? "out " : "in  ") << "\"" << PinName(pin.Get())
        << "\": " << InterfacesOf(pin.Get(), kPinInterfaces) << "\n";
    for (const std::string& type : OfferedTypes(pin.Get())) out << "        " << type << "\n";
  }
}

// What a capability record allows beyond the media type it comes with: the ranges of picture
// sizes and frame rates, or of channels and sample rates, where they are ranges.
std::string CapabilityRanges(const AM_MEDIA_TYPE& mt, const std::vector<BYTE>& caps, int size) {
  // Starts empty, so the second range of either branch can be appended at strlen whether or not
  // the first was written. Equal limits add nothing, and the result may stay empty.
  char text[160] = "";
  // The size is the one the pin reported for its records. A record too short for the structure is
  // ignored rather than read in part.
  if (mt.majortype == MEDIATYPE_Video && size_t(size) >= sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
    VIDEO_STREAM_CONFIG_CAPS video;
    // Copied out because a byte buffer promises no alignment for the structure.
    std::memcpy(&video, caps.data(), sizeof video);
    const SIZE& min = video.MinOutputSize;
    const SIZE& max = video.MaxOutputSize;
    if (min.cx != max.cx || min.cy != max.cy)
      std::snprintf(text, sizeof text, "; sizes %dx%d to %dx%d", int(min.cx), int(min.cy), int(max.cx), int(max.cy));
    // Intervals are in units of 100 ns, so the longest one gives the lowest rate: 333333 to
    // 2000000 prints as "5 to 30 fps". Requiring a minimum above zero also keeps both divisions
    // away from zero.
    if (video.MinFrameInterval > 0 && video.MaxFrameInterval > video.MinFrameInterval)
      std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "; %.3g to %.3g fps",
                    1e7 / double(video.MaxFrameInterval), 1e7 / double(video.MinFrameInterval));
  } else if (mt.majortype == MEDIATYPE_Audio && size_t(size) >= sizeof(AUDIO_STREAM_CONFIG_CAPS)) {
    AUDIO_STREAM_CONFIG_CAPS audio;
    std::memcpy(&audio, caps.data(), sizeof audio);
    if (audio.MinimumChannels != audio.MaximumChannels)
      std::snprintf(text, sizeof text, "; %u to %u channels", unsigned(audio.MinimumChannels),
                    unsigned(audio.MaximumChannels));
    if (audio.MinimumSampleFrequency != audio.MaximumSampleFrequency)
      std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "; %u to %u Hz",
                    unsigned(audio.MinimumSampleFrequency), unsigned(audio.MaximumSampleFrequency));
  }
  return text;
}

}  // namespace

// Text that parses as a class identifier is compared by identifier, other text by name without
// regard to case. The search goes on after the first match to collect the categories of all
// matches, but *found keeps the first. Different filters that share a name therefore all add their
// category. Without a match *found is left untouched, and categories may be null.
bool FindRegisteredFilter(const std::string& wanted, ListedFilter* found, std::vector<std::string>* categories) {
  CLSID wantedClsid = GUID_NULL;
  const bool byClsid = SUCCEEDED(CLSIDFromString(Utf8ToUtf16(wanted).c_str(), &wantedClsid));
  bool any = false;
  // The list of categories is itself read as a category, whose entries carry the class identifiers
  // to list next. An entry whose identifier cannot be parsed is skipped.
  for (const ListedFilter& category : ListCategory(CLSID_ActiveMovieCategories)) {
    CLSID categoryClsid;
    if (FAILED(CLSIDFromString(Utf8ToUtf16(category.clsid).c_str(), &categoryClsid))) continue;
    for (ListedFilter& filter : ListCategory(categoryClsid)) {
      CLSID clsid = GUID_NULL;
      const bool same = byClsid ? SUCCEEDED(CLSIDFromString(Utf8ToUtf16(filter.clsid).c_str(), &clsid)) &&
                                      clsid == wantedClsid
                                : Lower(filter.name) == Lower(wanted);
      if (!same) continue;
      if (categories) categories->push_back(category.name);
      // The move empties the loop's copy, so it has to come after the comparison.
      if (!any) *found = std::move(filter);
      any = true;
    }
  }
  return any;
}

// Throws ToolError when nothing matches. Returns 1 when the filter is registered but cannot be
// created, else 0.
int Inspect(const std::string& wanted) {
  std::vector<std::string> categories;
  ListedFilter found;
  if (!FindRegisteredFilter(wanted, &found, &categories))
    throw ToolError("no registered filter is called '" + wanted + "'");
  std::cout << found.name << " " << found.clsid << "\n"
            << "  module: " << ModuleOf(found.clsid) << "\n"
            << "  merit: " << found.merit << "\n"
            << "  categories:";
  for (size_t i = 0; i < categories.size(); ++i) std::cout << (i ? ", " : " ") << categories[i];
  std::cout << "\n  registered pins (" << found.pins.size() << "):\n";
  for (const std::string& pin : found.pins) std::cout << "    " << pin << "\n";
  ComPtr<IBaseFilter> filter;
  const HRESULT created = found.moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter));
  if (FAILED(created) || !filter) {
    std::cout << "  cannot be created: " << ErrorText(created) << "\n";
    return 1;
  }
  PrintCreated(filter.Get(), std::cout);
  return 0;
}

// Returns 0 even when there is no device or one cannot be opened, since both are results to print.
int Devices() {
  bool any = false;
  for (const GUID* category : {&CLSID_VideoInputDeviceCategory, &CLSID_AudioInputDeviceCategory}) {
    for (const ListedFilter& device : ListCategory(*category)) {
      // Set before the device is opened, so one that is present but fails to open still prevents
      // the "no capture devices" line.
      any = true;
      std::cout << (*category == CLSID_VideoInputDeviceCategory ? "video" : "audio") << " capture: " << device.name
                << " " << device.clsid << "\n";
      ComPtr<IBaseFilter> filter;
      const HRESULT created = device.moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter));
      if (FAILED(created) || !filter) {
        std::cout << "  cannot be opened: " << ErrorText(created) << "\n";
        continue;
      }
      for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
        ComPtr<IAMStreamConfig> config;
        // Formats are read only from output pins that have IAMStreamConfig. Other pins are passed
        // over silently.
        if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || FAILED(Query(pin.Get(), std::addressof(config)))) continue;
        int count = 0, size = 0;
        if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || size < 0) continue;
        std::cout << "  pin \"" << PinName(pin.Get()) << "\": " << count << (count == 1 ? " format\n" : " formats\n");
        // The extra room keeps the buffer non-empty even when the pin reports a record size of 0.
        // CapabilityRanges goes by the reported size, not by the length of this buffer.
        std::vector<BYTE> caps(size_t(size) + sizeof(VIDEO_STREAM_CONFIG_CAPS));
        for (int i = 0; i < count; ++i) {
          AM_MEDIA_TYPE* mt = nullptr;
          // A record that cannot be read is skipped, so fewer lines may follow than the count
          // printed above.
          if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
          std::cout << "    " << DescribeMediaType(*mt) << CapabilityRanges(*mt, caps, size) << "\n";
          DeleteMediaType(mt);
        }
      }
    }
  }
  if (!any) std::cout << "no capture devices\n";
  return 0;
}

}  // namespace kinetra::graphtool
