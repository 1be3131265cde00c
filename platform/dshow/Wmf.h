// The ASF writer's configuration interfaces: IConfigAsfWriter (the profile the writer
// encodes to, chosen by system profile GUID, and the index) and IConfigAsfWriter2
// (stream numbers of the input pins and the writer's parameters).
//
// The system profiles are those of the platform's profile table (the ASF writer's
// source); profile objects (IWMProfile) are not provided: the methods taking or giving one
// answer E_NOTIMPL.
//
// Review note: the interface identifiers are the published values as recalled, not
// checked against a published list here; confirm them before interoperating by IID with
// anything outside this platform.
//
// Threads: any thread; the writer takes its filter lock.
#pragma once

#include "dshow/Strmif.h"

struct IWMProfile;

struct IConfigAsfWriter : IUnknown {
  // Profile identifiers of the legacy numbering: not supported (E_NOTIMPL).
  virtual HRESULT ConfigureFilterUsingProfileId(DWORD profileId) = 0;
  virtual HRESULT GetCurrentProfileId(DWORD* profileId) = 0;
  // A system profile by GUID: the input pins become the profile's streams. E_INVALIDARG
  // for a GUID that names no system profile, VFW_E_WRONG_STATE unless stopped,
  // VFW_E_ALREADY_CONNECTED while an input pin is connected.
  virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID profile) = 0;
  virtual HRESULT GetCurrentProfileGuid(GUID* profile) = 0;
  virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) = 0;
  virtual HRESULT GetCurrentProfile(IWMProfile** profile) = 0;
  // Whether the file gets its index (a seek table) when it is finished; default TRUE.
  // A writer that always indexes answers E_NOTIMPL to FALSE.
  virtual HRESULT SetIndexMode(BOOL indexFile) = 0;
  virtual HRESULT GetIndexMode(BOOL* indexFile) = 0;
};
KINETRA_INTERFACE_IID(IConfigAsfWriter, "{45086030-F7E4-486A-B504-826BB5792A3B}");

enum AM_ASFWRITERCONFIG_PARAM : DWORD {
  AM_CONFIGASFWRITER_PARAM_AUTOINDEX = 1,     // the index mode, as SetIndexMode
  AM_CONFIGASFWRITER_PARAM_MULTIPASS = 2,     // two-pass encoding
  AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS = 3,  // write the inputs' samples as they come
};

struct IConfigAsfWriter2 : IConfigAsfWriter {
  // The profile's stream number (from 1) that an input pin of this writer feeds.
  virtual HRESULT StreamNumFromPin(IPin* pin, WORD* streamNumber) = 0;
  // param1 carries the value, param2 is reserved (0). A setting the writer cannot honour
  // answers E_NOTIMPL and is not taken.
  virtual HRESULT SetParam(DWORD param, DWORD param1, DWORD param2) = 0;
  virtual HRESULT GetParam(DWORD param, DWORD* param1, DWORD* param2) = 0;
  virtual HRESULT ResetMultiPassState() = 0;
};
KINETRA_INTERFACE_IID(IConfigAsfWriter2, "{7989CCAA-53F0-44F0-884A-F3B03F6AE066}");

// ---- Writer sinks -----------------------------------------------------------------------
//
// The ASF writer hands its ASF stream to sinks besides its file: IServiceProvider on the
// writer gives IWMWriterAdvanced2 (service and interface IID_IWMWriterAdvanced2), whose
// AddSink attaches a sink. A sink receives the stream's header once per run (OnHeader) and
// then each data packet (OnDataUnit), both in INSSBuffer objects that the writer does not
// change after handing them out, so a sink may keep references instead of copies. The
// writer calls a sink on the streaming thread that wrote the packet, or on the control
// thread at Pause and Stop; a sink must not block.

// A reference-counted byte buffer. Any thread; the contents are not locked.
struct INSSBuffer : IUnknown {
  virtual HRESULT GetLength(DWORD* length) = 0;
  // E_INVALIDARG beyond the maximum length.
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};
KINETRA_INTERFACE_IID(INSSBuffer, "{E1CD3524-03D7-11D2-9EED-006097D2D7CF}");

struct IWMWriterSink : IUnknown {
  // The ASF header of a new run (header object and the data object's own header); the
  // packets that follow belong to it.
  virtual HRESULT OnHeader(INSSBuffer* header) = 0;
  // TRUE when the sink wants the stream at the pace it is made (a network sink).
  virtual HRESULT IsRealTime(BOOL* realTime) = 0;
  // A buffer of at least size bytes for the writer to fill.
  virtual HRESULT AllocateDataUnit(DWORD size, INSSBuffer** buffer) = 0;
  // One ASF data packet.
  virtual HRESULT OnDataUnit(INSSBuffer* dataUnit) = 0;
  // The run ended: no packets follow until the next OnHeader.
  virtual HRESULT OnEndWriting() = 0;
};
KINETRA_INTERFACE_IID(IWMWriterSink, "{96406BE4-2B2B-11D3-B36B-00C04F6108FF}");

enum WMT_NET_PROTOCOL : DWORD {
  WMT_PROTOCOL_HTTP = 0,
};

// A sink that serves the writer's stream live over HTTP: plain progressive ASF, and the
// framed form that Windows Media players ask for (mmsh). Each client gets the header and
// then the packets from its join onward.
//
// Threads: any thread; the configuration methods take the sink's lock.
struct IWMWriterNetworkSink : IWMWriterSink {
  // The most clients served at once (0: no limit; default 5); more are refused with
  // HTTP 503. Applies to clients that join afterwards.
  virtual HRESULT SetMaximumClients(DWORD maxClients) = 0;
  virtual HRESULT GetMaximumClients(DWORD* maxClients) = 0;
  // WMT_PROTOCOL_HTTP only (E_INVALIDARG otherwise).
  virtual HRESULT SetNetworkProtocol(WMT_NET_PROTOCOL protocol) = 0;
  virtual HRESULT GetNetworkProtocol(WMT_NET_PROTOCOL* protocol) = 0;
  // The URL clients use, "http://host:port/", with its terminating zero; *length is the
  // buffer's size in characters, set to the size needed. With a null url only the size
  // is given; a buffer too small answers HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
  // HRESULT_FROM_WIN32(WSAENOTCONN) while the sink is not open.
  virtual HRESULT GetHostURL(WCHAR* url, DWORD* length) = 0;
  // Starts listening on *port (0: a free port chosen by the system), on all addresses,
  // and writes back the port opened. HRESULT_FROM_WIN32(WSAEADDRINUSE) when the port is
  // taken, VFW_E_WRONG_STATE when already open.
  virtual HRESULT Open(DWORD* port) = 0;
  // Ends every client's connection; the sink stays open for new clients.
  virtual HRESULT Disconnect() = 0;
  // Ends the clients and stops listening.
  virtual HRESULT Close() = 0;
};
KINETRA_INTERFACE_IID(IWMWriterNetworkSink, "{96406BE7-2B2B-11D3-B36B-00C04F6108FF}");

// The writer's sinks. Control thread; the writer takes its filter lock.
struct IWMWriterAdvanced : IUnknown {
  virtual HRESULT GetSinkCount(DWORD* count) = 0;
  // The sink at index (from 0), with a reference.
  virtual HRESULT GetSink(DWORD index, IWMWriterSink** sink) = 0;
  // Attaches a sink while the writer is stopped (VFW_E_WRONG_STATE otherwise); a network
  // sink must be open (HRESULT_FROM_WIN32(WSAENOTCONN) otherwise) and is not attached.
  // E_INVALIDARG when the sink is attached already.
  virtual HRESULT AddSink(IWMWriterSink* sink) = 0;
  // E_INVALIDARG when the sink is not attached; VFW_E_WRONG_STATE unless stopped.
  virtual HRESULT RemoveSink(IWMWriterSink* sink) = 0;
};
KINETRA_INTERFACE_IID(IWMWriterAdvanced, "{96406BE3-2B2B-11D3-B36B-00C04F6108FF}");

// The input settings of the published interface are not provided.
struct IWMWriterAdvanced2 : IWMWriterAdvanced {};
KINETRA_INTERFACE_IID(IWMWriterAdvanced2, "{962DC1EC-C046-4DB8-9CC7-26CEAE500817}");

// The class of the platform's network sink.
inline constexpr GUID CLSID_WMWriterNetworkSink = MakeGuid("{5E0C7A31-2B8D-4F16-9C3A-71D4E8B2A631}");

// Creates a network sink (not open, HTTP, 5 clients at most). Any thread.
HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** sink);
