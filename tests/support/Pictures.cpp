/*
 * Produces pictures from the ffmpeg tool, a window's device context or a packed DIB, all in one
 * form: top-down rows of 32-bit pixels with the top byte cleared. Thanks to that common form,
 * cropping, luma and signal-to-noise work on a picture from whichever source. A source that fails
 * yields a picture of zero size without pixels, which Psnr scores as 0 against anything.
 */
#include "Pictures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "win32/WinGdi.h"

namespace kinetra::test {

TPicture DecodeFrameAt(const std::string& clip, double seconds, LONG width, LONG height) {
  std::string raw = (std::filesystem::temp_directory_path() / "kinetra-frame-XXXXXX").string();
  // mkstemp creates the file and so reserves the name; only the name is needed, and -y lets ffmpeg
  // overwrite the empty file.
  const int fd = mkstemp(raw.data());
  if (fd < 0) return {};
  close(fd);
  // Deletes the raw file and its .size companion on each return below; when no probe ran, the
  // second removal simply fails.
  struct TRemove {
    const std::string& path;
    ~TRemove() {
      std::remove(path.c_str());
      std::remove((path + ".size").c_str());
    }
  } remove{raw};
  // Converting to bgr0 ahead of the scaler makes it work on RGB pixels instead of the clip's own
  // format. A width of 0 means no scaling, whatever the height.
  const std::string scale = width ? " -vf format=bgr0,scale=" + std::to_string(width) + ":" + std::to_string(height) : "";
  const std::string command =
      "ffmpeg -loglevel error -y -ss " + std::to_string(seconds) + " -i '" + clip + "' -frames:v 1" + scale +
      " -f rawvideo -pix_fmt bgr0 '" + raw + "'";
  TPicture picture;
  if (std::system(command.c_str()) != 0) return picture;
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                            clip + "' > '" + raw + ".size'";
  // Raw video carries no dimensions, so without a requested size they come from ffprobe, whose
  // output such as 320,240 is read as number, comma, number.
  if (!width) {
    if (std::system(probe.c_str()) != 0) return picture;
    std::ifstream size(raw + ".size");
    char comma;
    size >> width >> comma >> height;
  }
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // ffmpeg can succeed without writing a frame, so the byte count decides: 320x240 needs exactly
  // 320 * 240 * 4 = 307200 bytes.
  if (bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(bytes.size() / 4);
  std::memcpy(picture.pixels.data(), bytes.data(), bytes.size());
  for (uint32_t& p : picture.pixels) p &= 0xFFFFFF;
  return picture;
}

TPicture Crop(const TPicture& p, const RECT& r) {
  TPicture out;
  out.width = r.right - r.left;
  out.height = r.bottom - r.top;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) out.pixels.push_back(p.At(x, y));
  return out;
}

double MeanLuma(const TPicture& p) {
  double sum = 0;
  // Channel 0 is blue, 1 green and 2 red. The weights sum to 1, so pure red, 0xFF0000, gives 0.299
  // * 255, about 76.2.
  for (uint32_t v : p.pixels) sum += 0.114 * Channel(v, 0) + 0.587 * Channel(v, 1) + 0.299 * Channel(v, 2);
  return p.pixels.empty() ? 0 : sum / static_cast<double>(p.pixels.size());
}

TPicture GrabWindow(HWND window, const RECT& r) {
  TPicture picture;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A negative height asks for a top-down section, so its rows can be copied in order.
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
    // GDI may batch drawing; the flush completes the blit before the section's memory is read
    // directly.
    GdiFlush();
    picture.width = w;
    picture.height = h;
    const auto* p = static_cast<const uint32_t*>(bits);
    picture.pixels.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h));
    for (uint32_t& v : picture.pixels) v &= 0xFFFFFF;
  }
  // A bitmap must not be deleted while selected into a device context, hence the old one goes back
  // first.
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
    // A positive biHeight means rows stored bottom-up: with a height of 3, output row 0 is read
    // from stored row 2.
    const LONG row = h.biHeight > 0 ? picture.height - 1 - y : y;
    for (LONG x = 0; x < picture.width; ++x)
      picture.pixels[static_cast<size_t>(y) * picture.width + x] =
          bits[static_cast<size_t>(row) * picture.width + x] & 0xFFFFFF;
  }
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
  // An error of 1 in every colour byte gives an mse of 1 and a result of about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kinetra::test
