#pragma once
// SessionConfig: the recogniser's session configuration as the application state holds it (an
// optional one). Nothing reads a field of it yet, so it has none; a session's settings come from the
// app-group defaults when the engine creates it.
namespace tamsel::common {

struct SessionConfig {
  bool operator==(const SessionConfig&) const = default;
};

}  // namespace tamsel::common
