#pragma once
// The pack store's errors. `Failure` is its own (registry, artifact, another writer stalled); the
// errors of the layers it calls (the HTTP client, the JSON decoder, the file system, a cancelled
// wait) reach the caller unchanged inside `Error`. Every case describes itself with its text.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "platform/async/cancellation.h"
#include "platform/base/file.h"
#include "platform/http/http_error.h"

namespace tamsel::engine::MLXPackStore {

struct Failure {
  enum class Kind { registry, artifact, otherWriterStalled };
  Kind kind = Kind::registry;
  std::string text;    // registry and artifact
  int64_t done = 0;    // otherWriterStalled
  int64_t total = 0;

  static Failure registry(std::string text) { return {Kind::registry, std::move(text)}; }
  static Failure artifact(std::string text) { return {Kind::artifact, std::move(text)}; }
  static Failure otherWriterStalled(int64_t done, int64_t total) { return {Kind::otherWriterStalled, {}, done, total}; }

  // The text; for a stalled writer "another app is downloading this model (N%) and has paused; open it
  // to finish", or "another app is installing this model …" when the total is below 1.
  std::string description() const;
  // The case name with its text in parentheses and quotes: registry("…").
  std::string defaultText() const;
  bool operator==(const Failure&) const = default;
};

// A server that refuses for now (429, 5xx): worth waiting out.
struct ServerUnavailable {
  std::string url;
  int status = 0;
  std::string description() const { return url + ": HTTP " + std::to_string(status); }
};

// A document that does not decode: not JSON, a required key missing, a value of the wrong type.
struct DecodingError {
  std::string message;
  const std::string& description() const { return message; }
};

using Error = std::variant<Failure, ServerUnavailable, DecodingError, platform::HttpError, platform::FileError,
                           platform::async::CancellationError>;

std::string description(const Error& error);
// The error's default text form for log lines that name its type: Failure's defaultText(), else the
// type's name and the description in parentheses.
std::string defaultText(const Error& error);
// For log lines: "NSURLError <code>" for an error of the HTTP client, else the description.
std::string describe(const Error& error);
// Worth waiting out with a pause: ServerUnavailable, and the HTTP client's connection, time-out, host,
// DNS and secure-connection failures. Not cancellation, not a Failure, not the file system.
bool waitsForNetwork(const Error& error);

}  // namespace tamsel::engine::MLXPackStore
