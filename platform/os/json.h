#pragma once
// The system's three JSON writers. Every JSON text the system writes goes through one of them,
// so that key order, spacing and escaping never differ between two writers of the same record.
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tamsel::platform {

struct JSONWriteError {
  std::string message;
  std::string description() const { return "write JSON: " + message; }
};

// Wire form: keys in ascending order, no whitespace, "/" written "\/", UTF-8 unescaped.
// Fails on a non-finite number (nlohmann would silently write null) or invalid UTF-8.
std::expected<std::string, JSONWriteError> wireJSON(const nlohmann::json& value);

// Plain form (recordings, logs): keys in ascending order, no whitespace, "/" as is.
std::expected<std::string, JSONWriteError> plainJSON(const nlohmann::json& value);

// Pretty form (files people read): keys in ascending order, two-space indent.
std::expected<std::string, JSONWriteError> prettyJSON(const nlohmann::json& value);

// Parses text strictly (no comments, no trailing garbage); the error names the position.
struct JSONReadError {
  std::string message;
  std::string description() const { return "read JSON: " + message; }
};
std::expected<nlohmann::json, JSONReadError> parseJSON(std::string_view text);

}  // namespace tamsel::platform
