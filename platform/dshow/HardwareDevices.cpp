/*
 * Lists the cameras or sound inputs of a Linux machine, depending on the device category asked
 * for. Cameras are found by probing the /dev/videoN nodes through V4L2, sound inputs by walking
 * the ALSA cards and their PCM devices. Each entry carries an instance name, a display name, the
 * capture filter's class and the path or ALSA name of the device. Nothing is cached, so each call
 * probes the hardware again.
 */
#include "dshow/HardwareDevices.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace kinetra {

namespace {

// A fixed-size, NUL-padded text field of a V4L2 record.
std::string Field(const __u8* text, size_t size) {
  const auto* p = reinterpret_cast<const char*>(text);
  // A field filled to its last byte has no terminator, so the length is bounded by the field size.
  return std::string(p, strnlen(p, size));
}

// The node numbers of /dev/videoN, ascending.
std::vector<unsigned> VideoNodes() {
  std::vector<unsigned> nodes;
  std::error_code ec;
  // With the error code overload, a /dev that can't be opened gives no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // Leaves at most nine digits after "video"; 999,999,999 fits in unsigned, so stoul can't throw
    // here.
    if (name.size() > 14) continue;
    nodes.push_back(static_cast<unsigned>(std::stoul(name.substr(5))));
  }
  // Directory order is unspecified, and Cameras numbers nodes on the same bus in this order.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

bool QueryCapture(const std::string& path, v4l2_capability* cap) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::memset(cap, 0, sizeof *cap);
  int r;
  // A signal may interrupt the call, which is then simply repeated.
  do r = ioctl(fd, VIDIOC_QUERYCAP, cap);
  while (r < 0 && errno == EINTR);
  close(fd);
  if (r < 0) return false;
  // device_caps describes this node alone, while capabilities covers the whole physical device,
  // including what its other nodes can do.
  const __u32 caps = (cap->capabilities & V4L2_CAP_DEVICE_CAPS) ? cap->device_caps : cap->capabilities;
  // The capture filter streams single-plane buffers through memory mapping.
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

std::vector<HardwareDevice> Cameras() {
  std::vector<HardwareDevice> cameras;
  std::map<std::string, int> perBus;
  for (unsigned node : VideoNodes()) {
    const std::string path = "/dev/video" + std::to_string(node);
    v4l2_capability cap;
    if (!QueryCapture(path, &cap)) continue;
    const std::string bus = Field(cap.bus_info, sizeof cap.bus_info);
    std::string instance = "v4l2:" + (bus.empty() ? path : bus);
    if (!bus.empty()) {
      // Two capture nodes on bus "usb-1" become "v4l2:usb-1" and "v4l2:usb-1#2".
      const int seen = ++perBus[bus];
      if (seen > 1) instance += "#" + std::to_string(seen);
    }
    std::string card = Field(cap.card, sizeof cap.card);
    if (card.empty()) card = path;
    cameras.push_back({Utf8ToUtf16(instance), Utf8ToUtf16(card), CLSID_V4L2Capture, Utf8ToUtf16(path)});
  }
  return cameras;
}

std::vector<HardwareDevice> AlsaCaptureDevices() {
  std::vector<HardwareDevice> devices;
  snd_ctl_card_info_t* cardInfo = nullptr;
  snd_pcm_info_t* pcmInfo = nullptr;
  if (snd_ctl_card_info_malloc(&cardInfo) < 0) return devices;
  if (snd_pcm_info_malloc(&pcmInfo) < 0) {
    snd_ctl_card_info_free(cardInfo);
    return devices;
  }
  int card = -1;
  // After the last card snd_card_next succeeds but sets card to -1.
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), SND_CTL_NONBLOCK) < 0) continue;
    if (snd_ctl_card_info(ctl, cardInfo) == 0) {
      const std::string id = snd_ctl_card_info_get_id(cardInfo);
      const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
      int device = -1;
      while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
        if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;  // no capture stream
        const std::string number = std::to_string(device);
        const std::string name = cardName + ": " + snd_pcm_info_get_name(pcmInfo);
        // Uses the card's id, not its index, which can change: id "PCH" with device 0 gives
        // "alsa:PCH,0" and "hw:CARD=PCH,DEV=0".
        devices.push_back({Utf8ToUtf16("alsa:" + id + "," + number), Utf8ToUtf16(name), CLSID_AlsaCapture,
                           Utf8ToUtf16("hw:CARD=" + id + ",DEV=" + number)});
      }
    }
    snd_ctl_close(ctl);
  }
  snd_pcm_info_free(pcmInfo);
  snd_ctl_card_info_free(cardInfo);
  return devices;
}

}  // namespace

std::vector<HardwareDevice> FindHardwareDevices(REFCLSID category) {
  if (category == CLSID_VideoInputDeviceCategory) return Cameras();
  if (category == CLSID_AudioInputDeviceCategory) return AlsaCaptureDevices();
  return {};
}

}  // namespace kinetra
