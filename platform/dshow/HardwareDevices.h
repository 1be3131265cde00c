// Devices of the running system that the system device enumerator lists beside the
// registered filters: V4L2 cameras (/dev/video* nodes that report single-plane video
// capture and streaming in VIDIOC_QUERYCAP) in CLSID_VideoInputDeviceCategory, and ALSA capture devices (PCM
// devices of the sound cards that offer a capture stream) in
// CLSID_AudioInputDeviceCategory.
//
// A camera's instance is "v4l2:" followed by its bus information, so that a saved moniker
// finds the same camera after the device nodes were numbered anew; a second capture node
// on the same bus gets "#2" appended (in node order), a camera without bus information
// the node path. Its values are FriendlyName (the card name), CLSID (CLSID_V4L2Capture)
// and DevicePath (the node, "/dev/video0").
//
// An ALSA capture device's instance is "alsa:" followed by the card's identifier and the
// device number ("alsa:PCH,0"), which stay the same when cards are numbered anew; its
// values are FriendlyName (card name and device name, "HDA Intel PCH: ALC892 Analog"),
// CLSID (CLSID_AlsaCapture) and DevicePath (the ALSA device name, "hw:CARD=PCH,DEV=0").
//
// Each call probes the devices again; nothing is cached. Any thread may call.
#pragma once

#include <string>
#include <vector>

#include "com/Guid.h"

namespace kinetra {

struct HardwareDevice {
  std::u16string instance;
  std::u16string friendlyName;
  CLSID clsid;
  std::u16string devicePath;
};

// The devices present in `category`, in device node or card order; empty for other
// categories.
std::vector<HardwareDevice> FindHardwareDevices(REFCLSID category);

}  // namespace kinetra
