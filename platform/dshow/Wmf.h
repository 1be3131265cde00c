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
