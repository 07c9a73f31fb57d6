#pragma once
// Lexicon: the CMU pronouncing dictionary, which tells the streaming recogniser whether a trailing word
// may still grow: whether some pronunciation in the dictionary extends one of the word's own by further
// phones ("cat", K AE T, grows into "cats", K AE T S, whatever the longer word's spelling). Immutable
// after loading; any thread may query it.
//
// File format: UTF-8 lines; ";;;" starts a comment; fields split at single spaces, empty ones dropped;
// the first is the spelling (a variant marker such as "word(2)" adds to "word"), the rest are phones,
// stress digits removed. Lines without a phone are skipped.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::engine {

struct LexiconError {
  enum class Kind {
    missingResource,  // domain "Lexicon", code 1
    read,             // the file could not be read (the read error's text)
    notUTF8,
  };
  Kind kind;
  std::string message;

  static constexpr std::string_view domain = "Lexicon";
  int code() const { return kind == Kind::missingResource ? 1 : 0; }
  const std::string& description() const { return message; }
};

class Lexicon {
 public:
  // The resource's name, and Debian's copy of the same dictionary (package pocketsphinx-en-us), which
  // stands in when no resource folder holds one.
  static constexpr std::string_view resourceName = "cmudict.dict";
  static constexpr std::string_view debianDictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

  // Reads and parses a dictionary file.
  static std::expected<std::shared_ptr<const Lexicon>, LexiconError> load(const std::filesystem::path& url);
  // The first of `candidates` that exists, loaded anew on every call; "cmudict.dict missing from bundle"
  // when none does. bundled() looks in the engine's resource folders, then at debianDictionary.
  static std::expected<std::shared_ptr<const Lexicon>, LexiconError> bundled(
      const std::vector<std::filesystem::path>& candidates);
  static std::expected<std::shared_ptr<const Lexicon>, LexiconError> bundled();

  // Lower-cased (locale-independent), letters kept, ' and ’ written ', everything else dropped.
  static std::string normalize(std::string_view word);

  // None when the spelling (looked up exactly) is absent; true when a longer pronunciation begins with
  // one of its pronunciations followed by a space.
  std::optional<bool> hasStrictLongerDescendant(std::string_view spelling) const;

  // Spelling as written → its pronunciations in file order (phones joined by single spaces).
  const std::unordered_map<std::string, std::vector<std::string>>& pronunciations() const { return pronunciations_; }
  // Every distinct pronunciation, in ascending byte order.
  const std::vector<std::string>& sortedPhones() const { return sortedPhones_; }

 private:
  explicit Lexicon(std::string_view text);

  std::unordered_map<std::string, std::vector<std::string>> pronunciations_;
  std::vector<std::string> sortedPhones_;
};

}  // namespace tamsel::engine
