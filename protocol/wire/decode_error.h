#pragma once
// Why a message or record could not be read from JSON, and where: the receiving side quotes
// description() (a server answers it with a badRequest error).
#include <string>

namespace tamsel::protocol {

struct DecodeError {
  enum class Kind {
    invalidJSON,    // the bytes are not one JSON document
    typeMismatch,   // a value of the wrong JSON type, or an enumeration object without one case key
    keyNotFound,    // a required key is missing
    dataCorrupted,  // a value of the right type that its field rejects (range, UUID, timescale, unknown name)
  };
  Kind kind;
  std::string codingPath;  // dotted keys and [index] from the top of the message; empty at the top
  std::string message;

  // e.g. keyNotFound at hello._0: no value for key "kind"
  std::string description() const;
  bool operator==(const DecodeError&) const = default;
};

std::string_view name(DecodeError::Kind kind);

}  // namespace tamsel::protocol
