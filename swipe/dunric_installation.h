#pragma once
// The installed classifier: a pointer file in the container ("Library/keyboard-swipe-model.json")
// naming a compiled model folder and a vocabulary with their sizes and SHA-256 digests. Construction
// checks the pointer and that every listed file is a regular file of its size, refusing any path
// that could leave the container; verify() then reads each file once, beneath the root and without
// following links, checks its digest, and hands back those same bytes, so what is used is what was
// checked. Nothing here writes to the container.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/base/file.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"
#include "swipe/dunric_vocabulary.h"

namespace tamsel::swipe {

class DunricInstallation {
 public:
  struct Artifact {
    std::string path;  // relative to the root, "/"-separated
    std::string sha256;
    std::int64_t size = 0;
    bool operator==(const Artifact&) const = default;
    static constexpr auto fields() {
      using protocol::field;
      return std::make_tuple(field("path", &Artifact::path), field("sha256", &Artifact::sha256),
                             field("size", &Artifact::size));
    }
  };
  struct Pointer {
    std::int64_t schema = 0;
    std::string id;
    std::string checksum;
    std::string model;
    Artifact vocab;
    std::vector<Artifact> files;
    bool operator==(const Pointer&) const = default;
    static constexpr auto fields() {
      using protocol::field;
      return std::make_tuple(field("schema", &Pointer::schema), field("id", &Pointer::id),
                             field("checksum", &Pointer::checksum), field("model", &Pointer::model),
                             field("vocab", &Pointer::vocab), field("files", &Pointer::files));
    }
  };
  enum class Failure { invalidMetadata, unsafePath, missingFile, checksumMismatch, invalidModel };
  // A Failure, the file system's error, the pointer's JSON error, or the vocabulary reader's.
  using Error = std::variant<Failure, platform::FileError, protocol::DecodeError, DunricVocabulary::Error>;

  // What verify() read and checked: the vocabulary and every model file's bytes by listed path.
  struct Verified {
    DunricVocabulary vocabulary;
    std::map<std::string, std::vector<std::uint8_t>> modelFiles;
  };

  static std::expected<DunricInstallation, Error> open(const std::filesystem::path& root);
  std::expected<Verified, Error> verify() const;

  const Pointer& pointer() const { return pointer_; }
  const std::string& key() const { return key_; }  // SHA-256 of the pointer file's bytes
  const std::filesystem::path& modelURL() const { return modelURL_; }

  static std::string sha256(std::span<const std::uint8_t> bytes);
  // SHA-256 of "path TAB sha256 TAB size LF" per artefact, sorted by path.
  static std::string inventoryChecksum(std::vector<Artifact> files);
  // The path under the canonical root; every segment must exist, none may be a link or leave the root.
  static std::expected<std::filesystem::path, Error> contained(std::string_view path,
                                                               const std::filesystem::path& root);

 private:
  DunricInstallation() = default;
  Pointer pointer_;
  std::string key_;
  std::filesystem::path root_, canonicalRoot_, modelURL_, vocabURL_;
};

}  // namespace tamsel::swipe
