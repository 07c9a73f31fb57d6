#pragma once
// A document that the media-server coder could not read, or a value it could not write.
#include <string>

namespace tamsel::player {

struct JellyfinCodingError {
  enum class Kind { decoding, encoding };
  Kind kind = Kind::decoding;
  std::string codingPath{};  // such as "Items.[3].IndexNumber"; empty at the document's top
  std::string message{};

  // "cannot read the server's answer at Items.[3].IndexNumber: expected a whole number that fits 64 bits, found 1.5"
  std::string description() const;
};

}  // namespace tamsel::player
