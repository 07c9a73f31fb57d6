#pragma once
// DeliveryJournal: the dictations whose final text is on its way to a field, kept on disk until the
// input method says it committed the text or the text is kept in the Scratchpad, so that a Tamsel
// killed in between loses nothing: the next start moves what is left to the Scratchpad. One file
// a dictation, "<dictation id>.txt" in "awaiting-delivery" beside the Scratchpad's file, holding
// the target application's name, a line feed and the text; each written atomically and fsynced.
// A file of that folder Tamsel did not write is set aside ("….bad"), never read as a text.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/user_folders.h"
#include "platform/os/uuid.h"

namespace tamsel::app::bridge {

class DeliveryJournal {
 public:
  static constexpr std::string_view folderName = "awaiting-delivery";
  // A larger file is no entry this program wrote.
  static constexpr std::size_t maxBytes = 1024 * 1024;

  // "awaiting-delivery" in the support folder ("Tamsel", or "Tamsel Canary") of the user's data folder.
  static std::expected<std::filesystem::path, platform::FolderError> url();

  // `textLog` (may be unset) takes the "JOURNAL: …" lines of an entry not written or set aside.
  explicit DeliveryJournal(std::filesystem::path folder, std::function<void(std::string_view)> textLog = {});

  struct Entry {
    platform::Uuid dictation;
    std::string app;
    std::string text;
    bool operator==(const Entry&) const = default;
  };

  // Keeps (or replaces) the dictation's text until `remove`; false, logged, when it cannot be
  // written, and then an earlier text of the dictation stays whole.
  bool write(const platform::Uuid& dictation, std::string_view app, std::string_view text) const;
  // The text was delivered or is kept elsewhere. Nothing when there is no entry.
  void remove(const platform::Uuid& dictation) const;
  // Every entry, in no set order. Temporaries of writes cut short are removed (the entry before
  // them stands); any other file that is not an entry is set aside and logged.
  std::vector<Entry> read() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path fileOf(const platform::Uuid& dictation) const;
  std::filesystem::path folder_;
  std::function<void(std::string_view)> textLog_;
};

}  // namespace tamsel::app::bridge
