#pragma once
// One frame of the wire: a 4-byte big-endian body length (kind byte and payload), a kind byte
// (0 = JSON message, 1 = audio), then the payload. Every framed connection of the system speaks it.
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "protocol/wire/identifiers.h"
#include "platform/base/check.h"

namespace tamsel::protocol {

using Bytes = std::vector<std::uint8_t>;

// Reads a fixed-width unsigned integer stored big-endian at `offset`; the caller guarantees
// that the buffer holds sizeof(T) bytes there.
template <std::unsigned_integral T>
T readBigEndian(std::span<const std::uint8_t> buffer, std::size_t offset) {
  TAMSEL_CHECK(offset <= buffer.size() && sizeof(T) <= buffer.size() - offset, "readBigEndian: past the buffer");
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | buffer[offset + i]);
  return value;
}

// One block of a stream's audio: samples travel as raw little-endian binary32 bits.
struct AudioFrame {
  StreamID stream;
  std::uint64_t firstSample = 0;  // index within the stream of the first sample
  std::vector<float> samples;     // 16 kHz mono, time order

  // What the frame counts against its stream's audio credit: 4 bytes per sample.
  std::uint64_t creditBytes() const { return static_cast<std::uint64_t>(samples.size()) * 4; }
  // Samples compare as floats: a NaN sample makes two frames unequal.
  bool operator==(const AudioFrame&) const = default;
};

struct FrameError {
  struct TooLarge {
    std::int64_t length;  // the announced body length
    bool operator==(const TooLarge&) const = default;
  };
  struct UnknownType {
    std::uint8_t kind;
    bool operator==(const UnknownType&) const = default;
  };
  struct Malformed {
    std::string text;
    bool operator==(const Malformed&) const = default;
  };
  std::variant<TooLarge, UnknownType, Malformed> value;

  static FrameError tooLarge(std::int64_t length) { return {TooLarge{length}}; }
  static FrameError unknownType(std::uint8_t kind) { return {UnknownType{kind}}; }
  static FrameError malformed(std::string text) { return {Malformed{std::move(text)}}; }

  // tooLarge(20000000), unknownType(7), malformed("empty frame")
  std::string description() const;
  bool operator==(const FrameError&) const = default;
};

struct Frame {
  struct Message {
    Bytes bytes;  // the UTF-8 bytes of one JSON document
    bool operator==(const Message&) const = default;
  };
  std::variant<Message, AudioFrame> value;

  static Frame message(Bytes bytes) { return {Message{std::move(bytes)}}; }
  static Frame audio(AudioFrame audio) { return {std::move(audio)}; }

  const Bytes* messageBytes() const;
  const AudioFrame* audioFrame() const;

  // The whole frame, length prefix included, in one buffer reserved up front.
  // The body must fit the 32-bit length field (the system's limits keep it far below).
  Bytes encoded() const;
  // Decodes one body: the kind byte and the payload, without the 4 length bytes.
  static std::expected<Frame, FrameError> decode(std::span<const std::uint8_t> body);

  bool operator==(const Frame&) const = default;
};

}  // namespace tamsel::protocol
