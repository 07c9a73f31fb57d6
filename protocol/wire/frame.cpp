#include "protocol/wire/frame.h"

#include <bit>
#include <cstring>
#include <limits>

#include "platform/base/check.h"

namespace tamsel::protocol {
namespace {

constexpr std::uint8_t kMessageKind = 0;
constexpr std::uint8_t kAudioKind = 1;
constexpr std::size_t kAudioHeaderBytes = 16;  // stream id, first sample index

void appendBigEndian(Bytes& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::string FrameError::description() const {
  struct {
    std::string operator()(const TooLarge& e) const { return "tooLarge(" + std::to_string(e.length) + ")"; }
    std::string operator()(const UnknownType& e) const { return "unknownType(" + std::to_string(e.kind) + ")"; }
    std::string operator()(const Malformed& e) const { return "malformed(\"" + e.text + "\")"; }
  } text;
  return std::visit(text, value);
}

const Bytes* Frame::messageBytes() const {
  const auto* message = std::get_if<Message>(&value);
  return message ? &message->bytes : nullptr;
}

const AudioFrame* Frame::audioFrame() const { return std::get_if<AudioFrame>(&value); }

Bytes Frame::encoded() const {
  const auto* audio = audioFrame();
  const std::size_t body = audio ? 1 + kAudioHeaderBytes + audio->samples.size() * 4 : 1 + messageBytes()->size();
  TAMSEL_CHECK(body <= std::numeric_limits<std::uint32_t>::max(), "Frame: body longer than a 32-bit length");
  Bytes out;
  out.reserve(body + 4);
  appendBigEndian(out, body, 4);
  if (audio) {
    out.push_back(kAudioKind);
    appendBigEndian(out, audio->stream.rawValue, 8);
    appendBigEndian(out, audio->firstSample, 8);
    if constexpr (std::endian::native == std::endian::little) {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(audio->samples.data());
      out.insert(out.end(), raw, raw + audio->samples.size() * 4);
    } else {
      for (float sample : audio->samples) {
        appendBigEndian(out, std::byteswap(std::bit_cast<std::uint32_t>(sample)), 4);
      }
    }
  } else {
    out.push_back(kMessageKind);
    const Bytes& bytes = *messageBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::expected<Frame, FrameError> Frame::decode(std::span<const std::uint8_t> body) {
  if (body.empty()) return std::unexpected(FrameError::malformed("empty frame"));
  const std::uint8_t kind = body[0];
  const auto payload = body.subspan(1);
  switch (kind) {
    case kMessageKind:
      return Frame::message(Bytes(payload.begin(), payload.end()));
    case kAudioKind: {
      if (payload.size() < kAudioHeaderBytes || payload.size() % 4 != 0) {
        return std::unexpected(FrameError::malformed("audio frame of " + std::to_string(body.size()) + " bytes"));
      }
      AudioFrame audio{StreamID{readBigEndian<std::uint64_t>(payload, 0)}, readBigEndian<std::uint64_t>(payload, 8), {}};
      audio.samples.resize((payload.size() - kAudioHeaderBytes) / 4);
      const std::uint8_t* raw = payload.data() + kAudioHeaderBytes;
      if constexpr (std::endian::native == std::endian::little) {
        // A frame of no samples has no buffer to copy into (memcpy of a null pointer is undefined).
        if (!audio.samples.empty()) std::memcpy(audio.samples.data(), raw, audio.samples.size() * 4);
      } else {
        for (std::size_t i = 0; i < audio.samples.size(); ++i) {
          std::uint32_t bits;
          std::memcpy(&bits, raw + 4 * i, 4);
          audio.samples[i] = std::bit_cast<float>(std::byteswap(bits));
        }
      }
      return Frame::audio(std::move(audio));
    }
    default:
      return std::unexpected(FrameError::unknownType(kind));
  }
}

}  // namespace tamsel::protocol
