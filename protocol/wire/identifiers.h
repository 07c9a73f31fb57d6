#pragma once
// The identifiers that service messages carry. StreamID, RequestID and Language travel bare;
// JobID is the one written as an object, {"rawValue":"<UUID text>"}.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/os/uuid.h"

namespace tamsel::protocol {

class JSONValue;

// An audio stream on one connection, chosen by the client that opens it.
struct StreamID {
  std::uint64_t rawValue = 0;
  std::string description() const { return "s" + std::to_string(rawValue); }  // s7
  nlohmann::json toJSON() const;
  static StreamID fromJSON(const JSONValue& json);
  auto operator<=>(const StreamID&) const = default;
};

// Pairs a request with its answer; chosen by the client, fresh for each request.
struct RequestID {
  std::uint64_t rawValue = 0;
  nlohmann::json toJSON() const;
  static RequestID fromJSON(const JSONValue& json);
  auto operator<=>(const RequestID&) const = default;
};

// A file-transcription job: a fresh random UUID that the server makes when it accepts the job.
struct JobID {
  platform::Uuid rawValue;
  std::string description() const { return rawValue.uuidString(); }
  nlohmann::json toJSON() const;
  static JobID fromJSON(const JSONValue& json);
  auto operator<=>(const JobID&) const = default;
};

// A language identifier as the peers exchange it, taken unchanged.
struct Language {
  std::string rawValue;
  nlohmann::json toJSON() const;
  static Language fromJSON(const JSONValue& json);
  auto operator<=>(const Language&) const = default;
};

}  // namespace tamsel::protocol

template <>
struct std::hash<tamsel::protocol::StreamID> {
  std::size_t operator()(tamsel::protocol::StreamID id) const { return std::hash<std::uint64_t>{}(id.rawValue); }
};
template <>
struct std::hash<tamsel::protocol::RequestID> {
  std::size_t operator()(tamsel::protocol::RequestID id) const { return std::hash<std::uint64_t>{}(id.rawValue); }
};
template <>
struct std::hash<tamsel::protocol::JobID> {
  std::size_t operator()(const tamsel::protocol::JobID& id) const {
    return std::hash<tamsel::platform::Uuid>{}(id.rawValue);
  }
};
template <>
struct std::hash<tamsel::protocol::Language> {
  std::size_t operator()(const tamsel::protocol::Language& language) const {
    return std::hash<std::string>{}(language.rawValue);
  }
};
