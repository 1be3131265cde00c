#include "VmrFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "com/Com.h"
#include "dshow/Evcode.h"
#include "win32/WinGdi.h"

namespace kinetra::test {
namespace {

// The test program's folder of clips and frames, removed at exit.
struct TFolder {
  TFolder() : path(std::filesystem::temp_directory_path() / ("kinetra-vmr-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  const std::filesystem::path path;
};

const std::filesystem::path& Folder() {
  static const TFolder folder;
  return folder.path;
}

}  // namespace

std::string MakeClip(const std::string& name, const std::string& source) {
  const std::string path = (Folder() / (name + ".avi")).string();
  if (std::filesystem::exists(path)) return path;
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i '" + source +
                              ":rate=10' -t 1 -c:v mpeg4 -q:v 2 -pix_fmt yuv420p '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

TPicture DecodeFirstFrame(const std::string& clip, LONG width, LONG height) {
  const std::string raw = (Folder() / "frame.raw").string();
  const std::string scale = width ? " -vf format=bgr0,scale=" + std::to_string(width) + ":" + std::to_string(height) : "";
  const std::string command =
      "ffmpeg -loglevel error -y -i '" + clip + "' -frames:v 1" + scale + " -f rawvideo -pix_fmt bgr0 '" + raw + "'";
  TPicture picture;
  if (std::system(command.c_str()) != 0) return picture;
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                            clip + "' > '" + raw + ".size'";
  if (!width) {
    if (std::system(probe.c_str()) != 0) return picture;
    std::ifstream size(raw + ".size");
    char comma;
    size >> width >> comma >> height;
  }
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(bytes.size() / 4);
  std::memcpy(picture.pixels.data(), bytes.data(), bytes.size());
  for (uint32_t& p : picture.pixels) p &= 0xFFFFFF;
  return picture;
}

TPicture GrabWindow(HWND window, const RECT& r) {
  TPicture picture;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  const HDC dc = GetDC(window);
  void* bits = nullptr;
  const HBITMAP section = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HDC copy = CreateCompatibleDC(dc);
  const HGDIOBJ old = SelectObject(copy, section);
  if (BitBlt(copy, 0, 0, w, h, dc, r.left, r.top, SRCCOPY)) {
    GdiFlush();
    picture.width = w;
    picture.height = h;
    const auto* p = static_cast<const uint32_t*>(bits);
    picture.pixels.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h));
    for (uint32_t& v : picture.pixels) v &= 0xFFFFFF;
  }
  SelectObject(copy, old);
  DeleteDC(copy);
  DeleteObject(section);
  ReleaseDC(window, dc);
  return picture;
}

TPicture FromPackedDib(const BYTE* dib) {
  TPicture picture;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  if (h.biSize != sizeof h || h.biBitCount != 32 || h.biWidth <= 0 || h.biHeight == 0) return picture;
  picture.width = h.biWidth;
  picture.height = std::abs(h.biHeight);
  picture.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
  const auto* bits = reinterpret_cast<const uint32_t*>(dib + sizeof h);
  for (LONG y = 0; y < picture.height; ++y) {
    const LONG row = h.biHeight > 0 ? picture.height - 1 - y : y;
    for (LONG x = 0; x < picture.width; ++x)
      picture.pixels[static_cast<size_t>(y) * picture.width + x] =
          bits[static_cast<size_t>(row) * picture.width + x] & 0xFFFFFF;
  }
  return picture;
}

TPicture CurrentImage(IBaseFilter* vmr) {
  ComPtr<IVMRWindowlessControl9> control;
  EXPECT_EQ(Query(vmr, std::addressof(control)), S_OK);
  BYTE* dib = nullptr;
  if (!control) return {};
  EXPECT_EQ(control->GetCurrentImage(&dib), S_OK);
  if (!dib) return {};
  TPicture picture = FromPackedDib(dib);
  CoTaskMemFree(dib);
  return picture;
}

double Psnr(const TPicture& a, const TPicture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 0.0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = Channel(a.pixels[i], c) - Channel(b.pixels[i], c);
      sum += d * d;
    }
  if (sum == 0) return INFINITY;
  const double mse = sum / (static_cast<double>(a.pixels.size()) * 3);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

TVmrGraph::TVmrGraph(DWORD mode, DWORD streams, REFCLSID renderer) {
  graph = NewGraph();
  if (!graph) return;
  vmr = AddNew(graph.Get(), renderer, u"VMR");
  if (!vmr) return;
  EXPECT_EQ(Query(vmr.Get(), std::addressof(config)), S_OK);
  EXPECT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  if (config) {
    EXPECT_EQ(config->SetRenderingMode(mode), S_OK);
    if (streams) {
      EXPECT_EQ(config->SetNumberOfStreams(streams), S_OK);
    }
  }
}

TVmrGraph::~TVmrGraph() {
  if (control) control->Stop();
}

HRESULT TVmrGraph::Render(const std::string& clip) {
  if (!graph) return E_FAIL;
  const std::u16string name(clip.begin(), clip.end());
  return graph->RenderFile(name.c_str(), nullptr);
}

bool TVmrGraph::PauseForPicture() {
  if (!control || FAILED(control->Pause())) return false;
  OAFilterState state = 0;
  return WaitUntil([&] { return control->GetState(0, &state) == S_OK && state == State_Paused; });
}

bool TVmrGraph::RunToCompletion() {
  ComPtr<IMediaEvent> events;
  if (!control || FAILED(Query(graph.Get(), std::addressof(events))) || FAILED(control->Run())) return false;
  LONG code = 0;
  return WaitUntil([&] { return events->WaitForCompletion(0, &code) == S_OK; }, 20000) && code == EC_COMPLETE;
}

}  // namespace kinetra::test
