#include "AsfSinkOutput.h"

#include <cstring>

#include "NssBuffer.h"

namespace kinetra::filters {
namespace {

constexpr GUID kHeaderObject = MakeGuid("{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID kFileProperties = MakeGuid("{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
constexpr GUID kDataObject = MakeGuid("{75B22636-668E-11CF-A6D9-00AA0062CE6C}");
constexpr size_t kHeaderObjectSize = 30;  // GUID, size, object count, two reserved bytes
constexpr size_t kDataObjectHeader = 50;  // GUID, size, file id, packet count, reserved
constexpr size_t kFilePropertiesSize = 104;
constexpr int kIoBuffer = 4096;
// The first byte of every packet of the muxer: error correction data, two bytes.
constexpr uint8_t kPacketStart = 0x82;

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
DWORD Get32(const uint8_t* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
void Set64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
GUID GuidAt(const uint8_t* p) {
  GUID g;
  std::memcpy(&g, p, sizeof g);
  return g;
}

// Marks the header as a broadcast's (no file size, packet count or durations; not
// seekable) and gives the data packet size; 0 when the bytes are not a header object
// followed by the data object's header, or the packets are not of one size.
DWORD MakeBroadcastHeader(std::vector<uint8_t>& h) {
  if (h.size() < kHeaderObjectSize + kDataObjectHeader || GuidAt(h.data()) != kHeaderObject) return 0;
  const uint64_t headerSize = Get64(&h[16]);
  if (headerSize != h.size() - kDataObjectHeader || GuidAt(&h[headerSize]) != kDataObject) return 0;
  DWORD packetSize = 0;
  for (uint64_t at = kHeaderObjectSize; at + 24 <= headerSize;) {
    const uint64_t size = Get64(&h[at + 16]);
    if (size < 24 || size > headerSize - at) return 0;
    if (GuidAt(&h[at]) == kFileProperties && size >= kFilePropertiesSize) {
      uint8_t* p = &h[at];
      Set64(p + 40, 0);  // file size
      Set64(p + 56, 0);  // data packets
      Set64(p + 64, 0);  // play duration
      Set64(p + 72, 0);  // send duration
      p[88] = 1;         // flags: broadcast
      p[89] = p[90] = p[91] = 0;
      packetSize = Get32(p + 92) == Get32(p + 96) ? Get32(p + 92) : 0;
    }
    at += size;
  }
  Set64(&h[headerSize + 16], 0);  // the data object's size
  Set64(&h[headerSize + 40], 0);  // its packet count
  return packetSize;
}

}  // namespace

TAsfSinkOutput::~TAsfSinkOutput() {
  if (!FContext) return;
  if (FContext->pb) {
    av_freep(&FContext->pb->buffer);
    avio_context_free(&FContext->pb);
  }
  avformat_free_context(FContext);
}

HRESULT TAsfSinkOutput::AddStream(const AVCodecContext* codec, int id) {
  if (!FContext) {
    if (avformat_alloc_output_context2(&FContext, nullptr, "asf", nullptr) < 0) return E_OUTOFMEMORY;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer) FContext->pb = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, Take, nullptr);
    if (!FContext->pb) {
      av_free(buffer);
      return E_OUTOFMEMORY;
    }
    FContext->pb->seekable = 0;
    FContext->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  AVStream* stream = avformat_new_stream(FContext, nullptr);
  if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) return E_OUTOFMEMORY;
  stream->time_base = codec->time_base;
  stream->id = id;
  return S_OK;
}

HRESULT TAsfSinkOutput::Start() {
  if (!FContext) return E_UNEXPECTED;
  if (avformat_write_header(FContext, nullptr) < 0) return E_FAIL;
  avio_flush(FContext->pb);
  FPacketSize = MakeBroadcastHeader(FPending);
  if (!FPacketSize) return E_FAIL;
  ComPtr<TNSSBuffer> header = TNSSBuffer::Copy(FPending.data(), DWORD(FPending.size()));
  if (!header) return E_OUTOFMEMORY;
  FPending.clear();
  for (const ComPtr<IWMWriterSink>& sink : FSinks) sink->OnHeader(header.Get());
  return S_OK;
}

HRESULT TAsfSinkOutput::Write(const AVPacket& packet, int index, AVRational base) {
  if (!FPacketSize || FFinished) return S_FALSE;
  AVPacket* p = av_packet_clone(&packet);
  if (!p) return E_OUTOFMEMORY;
  p->stream_index = index;
  av_packet_rescale_ts(p, base, FContext->streams[index]->time_base);
  const int r = av_interleaved_write_frame(FContext, p);
  av_packet_free(&p);
  if (r < 0) return E_FAIL;
  avio_flush(FContext->pb);
  return Deliver();
}

void TAsfSinkOutput::Finish() {
  if (!FPacketSize || FFinished) return;
  FFinished = true;
  av_write_trailer(FContext);
  avio_flush(FContext->pb);
  // After the last packet the muxer writes its index: that is not handed out.
  size_t packets = 0;
  while ((packets + 1) * FPacketSize <= FPending.size() && FPending[packets * FPacketSize] == kPacketStart) ++packets;
  FPending.resize(packets * FPacketSize);
  Deliver();
  FPending.clear();
  for (const ComPtr<IWMWriterSink>& sink : FSinks) sink->OnEndWriting();
}

int TAsfSinkOutput::Take(void* opaque, uint8_t* bytes, int size) {
  auto& self = *static_cast<TAsfSinkOutput*>(opaque);
  self.FPending.insert(self.FPending.end(), bytes, bytes + size);
  return size;
}

HRESULT TAsfSinkOutput::Deliver() {
  size_t at = 0;
  for (; at + FPacketSize <= FPending.size(); at += FPacketSize) {
    ComPtr<TNSSBuffer> packet = TNSSBuffer::Copy(&FPending[at], FPacketSize);
    if (!packet) return E_OUTOFMEMORY;
    for (const ComPtr<IWMWriterSink>& sink : FSinks) sink->OnDataUnit(packet.Get());
  }
  FPending.erase(FPending.begin(), FPending.begin() + ptrdiff_t(at));
  return S_OK;
}

}  // namespace kinetra::filters
