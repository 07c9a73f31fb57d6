#pragma once
// The records of the handshake that opens every framed connection: the client's Hello, and the
// server's Welcome or Refusal, with the vocabulary they carry and the version rule.
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

class JSONValue;

// Every 16-bit value is a version; in JSON a bare number.
struct ProtocolVersion {
  std::uint16_t rawValue = 0;

  static constexpr ProtocolVersion v1() { return {1}; }
  static constexpr ProtocolVersion v2() { return {2}; }
  static constexpr ProtocolVersion v3() { return {3}; }  // live progress reports from here on
  static constexpr ProtocolVersion oldest() { return v1(); }   // the oldest this build speaks
  static constexpr ProtocolVersion current() { return v3(); }  // the newest this build speaks

  nlohmann::json toJSON() const;
  static ProtocolVersion fromJSON(const JSONValue& json);
  auto operator<=>(const ProtocolVersion&) const = default;
};

enum class ClientKind { application, device, commandLine, inputMethod, browserExtension };
template <>
struct EnumText<ClientKind> {
  static constexpr std::string_view typeName = "ClientKind";
  static constexpr std::array<std::string_view, 5> names{"application", "device", "commandLine", "inputMethod",
                                                         "browserExtension"};
};

// What a welcomed connection may ask for. Not ordered: neither level includes the other.
enum class AccessLevel { input, transcription };
template <>
struct EnumText<AccessLevel> {
  static constexpr std::string_view typeName = "AccessLevel";
  static constexpr std::array<std::string_view, 2> names{"input", "transcription"};
};

// A service that the server offers on a connection.
enum class Capability {
  status,
  liveTranscription,
  captionWindows,
  fileJobs,
  alignedWords,
  translation,
  stats,
  input,
  mods,
  keyboard,
};
template <>
struct EnumText<Capability> {
  static constexpr std::string_view typeName = "Capability";
  static constexpr std::array<std::string_view, 10> names{"status", "liveTranscription", "captionWindows", "fileJobs",
                                                          "alignedWords", "translation", "stats", "input", "mods",
                                                          "keyboard"};
};

enum class RefusalReason {
  version,        // no protocol version in common
  notPellwick,    // a local program not signed by the maker's team
  notAuthorized,  // a kind of client this socket does not serve, or not a verified app or device
  unavailable,    // the service is unavailable
};
template <>
struct EnumText<RefusalReason> {
  static constexpr std::string_view typeName = "RefusalReason";
  static constexpr std::array<std::string_view, 4> names{"version", "notPellwick", "notAuthorized", "unavailable"};
};

struct Hello {
  ProtocolVersion minimumVersion;
  ProtocolVersion maximumVersion;
  ClientKind kind = ClientKind::application;
  std::string name;                  // the client's display name
  std::optional<std::string> build;  // the client's build description; left out when absent

  // The newest version that both this hello and a server speaking serverOldest…serverCurrent
  // speak, or nothing (refuse with reason `version`).
  std::optional<ProtocolVersion> agreedVersion(ProtocolVersion serverOldest, ProtocolVersion serverCurrent) const;

  bool operator==(const Hello&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("minimumVersion", &Hello::minimumVersion), field("maximumVersion", &Hello::maximumVersion),
                      field("kind", &Hello::kind), field("name", &Hello::name), field("build", &Hello::build)};
  }
};

struct Limits {
  std::uint32_t maximumFrameBytes = 0;        // the largest frame body the server reads
  std::uint64_t initialAudioCreditBytes = 0;  // audio credit each stream starts with
  std::uint16_t maximumStreams = 0;           // audio streams a connection may hold open at once

  // The service link's limits: 16 MiB frames, 4 MiB initial credit, 8 streams.
  static constexpr Limits standard() { return {16777216, 4194304, 8}; }

  bool operator==(const Limits&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("maximumFrameBytes", &Limits::maximumFrameBytes),
                      field("initialAudioCreditBytes", &Limits::initialAudioCreditBytes),
                      field("maximumStreams", &Limits::maximumStreams)};
  }
};

struct Welcome {
  ProtocolVersion version;  // the agreed version
  AccessLevel level = AccessLevel::input;
  std::set<Capability> capabilities;
  Limits limits;
  std::string serverName;
  std::string serverBuild;

  bool operator==(const Welcome&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("version", &Welcome::version),         field("level", &Welcome::level),
                      field("capabilities", &Welcome::capabilities), field("limits", &Welcome::limits),
                      field("serverName", &Welcome::serverName),   field("serverBuild", &Welcome::serverBuild)};
  }
};

struct Refusal {
  RefusalReason reason = RefusalReason::unavailable;
  std::string message;  // for the user or the log

  bool operator==(const Refusal&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("reason", &Refusal::reason), field("message", &Refusal::message)};
  }
};

}  // namespace tamsel::protocol
