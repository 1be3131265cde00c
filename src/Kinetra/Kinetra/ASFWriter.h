// TASFWriter: contributes the platform's ASF writer (CLSID_WMAsfWriter) to the graph of an
// attached TFilterGraph, configured with a system profile, an output file, the writer's
// three parameters and, when Port and MaxUsers are both set, a network sink that serves
// the encoded stream live over HTTP to at most MaxUsers clients while the file is written.
//
// Every new writer receives, in this order: the profile, the file name, AutoIndex,
// MultiPass and DontCompress (refusals of the writer are not reported), then the network
// sink. A network sink that cannot be created, opened on Port or added to the writer is
// left out, and the failure reaches the application as the graph event
// EC_STREAM_ERROR_STILLPLAYING with the platform's code as its first parameter
// (OnGraphStreamErrorStillPlaying): the writer itself goes on writing the file.
//
// User-interface thread only, like the graph component's registry; no lock.
#pragma once

#include <string>

#include "Kinetra/DSUtil/WMProfiles.h"
#include "Kinetra/Kinetra/FilterContributor.h"
#include "dshow/Wmf.h"

class TASFWriter : public TFilterContributor {
  KINETRA_CLASS(TASFWriter, TFilterContributor)

 public:
  // Profile wmp_V80_255VideoPDA, no file, no network sink, AutoIndex true, MultiPass and
  // DontCompress false.
  explicit TASFWriter(TComponent* owner);
  // Detaches from the graph component (removing the writer).
  ~TASFWriter() override;

  static void Published(TPropertyTable<TASFWriter>& t);

  // The writer's current profile while there is a writer, else the stored one.
  TWMPofiles8 GetProfile();
  // Stored, and given to the writer at once when there is one (the writer refuses it while
  // its inputs are connected or it runs; that is not reported). The stored value is what
  // the next writer receives.
  void SetProfile(TWMPofiles8 value);
  // The writer's output file while there is a writer, else the stored name.
  std::string GetFileName();
  // Stored, and given to the writer at once when there is one.
  void SetFileName(const std::string& value);

  // The port the network sink listens on (0: no sink). After activation it holds the port
  // actually opened.
  DWORD Port = 0;
  // The most clients the network sink serves at once (0: no sink).
  DWORD MaxUsers = 0;
  bool AutoIndex = true;
  bool MultiPass = false;
  bool DontCompress = false;

  // While the writer is in the graph: its input pins in the writer's order (the second
  // only for a profile of two streams; taken again when the profile changes) with their
  // stream configuration, its advanced interface and the network sink; empty otherwise.
  IPin* GetFirstPin() const { return firstPin_.Get(); }
  IPin* GetSecondPin() const { return secondPin_.Get(); }
  IAMStreamConfig* GetFirstStreamConfig() const { return firstConfig_.Get(); }
  IAMStreamConfig* GetSecondStreamConfig() const { return secondConfig_.Get(); }
  IWMWriterAdvanced2* GetWriterAdvanced() const { return writerAdvanced_.Get(); }
  IWMWriterNetworkSink* GetNetworkSink() const { return networkSink_.Get(); }

  // IFilter
  void NotifyFilter(TFilterOperation operation, LONG param = 0) override;

 private:
  void Configure();
  // Holds the writer's input pins and their stream configuration, or lets them go.
  void TakePins();
  void ReleasePins();
  void OpenNetworkSink();
  // Queues EC_STREAM_ERROR_STILLPLAYING with `error` on the graph.
  void ReportError(HRESULT error);

  TWMPofiles8 profile_ = wmp_V80_255VideoPDA;
  std::u16string fileName_;
  ComPtr<IWMWriterAdvanced2> writerAdvanced_;
  ComPtr<IWMWriterNetworkSink> networkSink_;
  ComPtr<IPin> firstPin_;
  ComPtr<IPin> secondPin_;
  ComPtr<IAMStreamConfig> firstConfig_;
  ComPtr<IAMStreamConfig> secondConfig_;
};
