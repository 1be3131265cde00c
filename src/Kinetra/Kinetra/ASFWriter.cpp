/*
 * Wraps the platform's ASF writer filter as a component that follows a filter graph. NotifyFilter
 * drives its life: the filter is created on foAdding, configured on foAdded, stopped and
 * disconnected on foRemoving, and released on foRemoved. Profile and file name are kept in the
 * component as well, so they can be set before a filter exists and are applied by Configure. An
 * optional network sink is opened last, and its failure is reported to the graph as an event.
 */
#include "Kinetra/Kinetra/ASFWriter.h"

#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/Kinetra/PinDisconnect.h"
#include "com/Com.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

TASFWriter::TASFWriter(TComponent* owner) : TFilterContributor(owner) {}

// Leaves the graph here, while the members are alive and virtual calls still reach this class; in
// a base destructor it would be too late for both.
TASFWriter::~TASFWriter() { SetFilterGraph(nullptr); }

void TASFWriter::Published(TPropertyTable<TASFWriter>& t) {
  t.Component("FilterGraph", &TASFWriter::GetFilterGraph, &TASFWriter::SetFilterGraph);
  t.Enum("Profile", &TASFWriter::GetProfile, &TASFWriter::SetProfile);
  t.String("FileName", &TASFWriter::GetFileName, &TASFWriter::SetFileName);
  // From here on the properties bind straight to fields, so a change reaches the writer only when
  // Configure next runs.
  t.Integer("Port", &TASFWriter::Port, &TASFWriter::Port);
  t.Integer("MaxUsers", &TASFWriter::MaxUsers, &TASFWriter::MaxUsers);
  t.Bool("AutoIndex", &TASFWriter::AutoIndex, &TASFWriter::AutoIndex, true);
  t.Bool("MultiPass", &TASFWriter::MultiPass, &TASFWriter::MultiPass, false);
  t.Bool("DontCompress", &TASFWriter::DontCompress, &TASFWriter::DontCompress, false);
}

TWMPofiles8 TASFWriter::GetProfile() {
  if (ComPtr<IConfigAsfWriter> config = QueryComponent<IConfigAsfWriter>(*this)) {
    GUID current = GUID_NULL;
    if (SUCCEEDED(config->GetCurrentProfileGuid(&current))) {
      const TWMPofiles8 profile = ProfileFromGUID(current);
      // A profile outside the table comes back as 255, fails this test against 27 entries, and the
      // stored choice is returned instead.
      if (profile < WMProfiles8.size()) return profile;
    }
  }
  return profile_;
}

void TASFWriter::SetProfile(TWMPofiles8 value) {
  if (value >= WMProfiles8.size()) return;
  // Stored before the writer is looked for, so that a choice made without one is kept for
  // Configure.
  profile_ = value;
  ComPtr<IConfigAsfWriter> config = QueryComponent<IConfigAsfWriter>(*this);
  if (!config) return;
  // The writer replaces its input pins by those of the profile: none may be held meanwhile.
  ReleasePins();
  config->ConfigureFilterUsingProfileGuid(WMProfiles8[value]);
  TakePins();
}

void TASFWriter::ReleasePins() {
  firstPin_ = secondPin_ = nullptr;
  firstConfig_ = secondConfig_ = nullptr;
}

// Holds the first input pin and, only when the filter has exactly two pins, the second; with three
// or more just the first is held.
void TASFWriter::TakePins() {
  const TPinList pins(filter_.Get());
  if (pins.GetCount() >= 1) {
    firstPin_ = pins.GetPin(0);
    if (pins.GetCount() == 2) {
      secondPin_ = pins.GetPin(1);
      secondConfig_ = secondPin_.As<IAMStreamConfig>();
    }
    firstConfig_ = firstPin_.As<IAMStreamConfig>();
  }
}

std::string TASFWriter::GetFileName() {
  if (ComPtr<IFileSinkFilter2> sink = QueryComponent<IFileSinkFilter2>(*this)) {
    LPOLESTR name = nullptr;
    std::string result;
    if (SUCCEEDED(sink->GetCurFile(&name, nullptr)) && name) result = kinetra::Utf16ToUtf8(name);
    // The name was allocated by the filter and belongs to the caller; freeing null is harmless
    // when none was delivered.
    CoTaskMemFree(name);
    return result;
  }
  return kinetra::Utf16ToUtf8(fileName_);
}

void TASFWriter::SetFileName(const std::string& value) {
  fileName_ = kinetra::Utf8ToUtf16(value);
  if (ComPtr<IFileSinkFilter2> sink = QueryComponent<IFileSinkFilter2>(*this)) sink->SetFileName(fileName_.c_str(), nullptr);
}

void TASFWriter::NotifyFilter(TFilterOperation operation, LONG) {
  switch (operation) {
    case foAdding:
      // On failure filter_ stays null, which the later steps test for.
      CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC, IID_IBaseFilter, filter_.AsOut());
      break;
    case foAdded:
      if (filter_) Configure();
      break;
    case foRemoving:
      // Stopping comes first because a filter's pins normally refuse to disconnect while it is
      // running.
      if (filter_) filter_->Stop();
      if (networkSink_) {
        networkSink_->Disconnect();
        networkSink_->Close();
      }
      DisconnectPin(firstPin_.Get());
      DisconnectPin(secondPin_.Get());
      break;
    case foRemoved:
      // The interfaces and pins obtained from the filter are let go before the filter itself.
      writerAdvanced_ = nullptr;
      networkSink_ = nullptr;
      ReleasePins();
      filter_ = nullptr;
      break;
    case foRefresh:
      break;
  }
}

void TASFWriter::Configure() {
  SetProfile(profile_);  // takes the pins as well
  SetFileName(kinetra::Utf16ToUtf8(fileName_));
  if (ComPtr<IConfigAsfWriter2> config = filter_.As<IConfigAsfWriter2>()) {
    config->SetParam(AM_CONFIGASFWRITER_PARAM_AUTOINDEX, AutoIndex ? 1 : 0, 0);
    config->SetParam(AM_CONFIGASFWRITER_PARAM_MULTIPASS, MultiPass ? 1 : 0, 0);
    config->SetParam(AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS, DontCompress ? 1 : 0, 0);
  }
  // Must precede OpenNetworkSink, which attaches the sink through writerAdvanced_.
  if (ComPtr<IServiceProvider> services = QueryComponent<IServiceProvider>(*this))
    services->QueryService(IID_IWMWriterAdvanced2, IID_IWMWriterAdvanced2, writerAdvanced_.AsOut());
  // Both values are needed: port 8080 with 0 users opens nothing.
  if (Port > 0 && MaxUsers > 0) OpenNetworkSink();
}

void TASFWriter::OpenNetworkSink() {
  ComPtr<IWMWriterNetworkSink> sink;
  HRESULT hr = writerAdvanced_ ? WMCreateWriterNetworkSink(&sink) : E_NOINTERFACE;
  if (SUCCEEDED(hr)) {
    sink->SetNetworkProtocol(WMT_PROTOCOL_HTTP);
    sink->SetMaximumClients(MaxUsers);
    // Open takes the wanted port and writes back the one it really uses, which then replaces Port.
    DWORD port = Port;
    hr = sink->Open(&port);
    if (SUCCEEDED(hr)) {
      Port = port;
      hr = writerAdvanced_->AddSink(sink.Get());
      // A sink that could not be attached is closed at once, as it is not kept in networkSink_ for
      // foRemoving to close.
      if (FAILED(hr)) sink->Close();
    }
  }
  if (SUCCEEDED(hr))
    networkSink_ = std::move(sink);
  else
    ReportError(hr);
}

// Without a graph, or with one that has no event sink, the error is dropped silently.
void TASFWriter::ReportError(HRESULT error) {
  ComPtr<IMediaEventSink> events;
  if (filterGraph_) filterGraph_->QueryInterface(IID_IMediaEventSink, events.AsOut());
  if (events) events->Notify(EC_STREAM_ERROR_STILLPLAYING, error, 0);
}
