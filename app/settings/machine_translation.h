#pragma once
// Whether the language the program runs in holds machine-translated text. Resource folders may
// carry status files ("<name>.status.json": {"version": integer, "machine": {language: [string
// keys]}}) that list, per language, the keys that were machine-translated; when the running
// language (or its base language: "pt" for "pt-BR") has any, the settings and the player show a
// notice with a link that opens a pre-filled mail for reporting a bad translation.
// Missing, unreadable or malformed status files count as absent; nothing here reports an error.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/bundle_info.h"

namespace tamsel::app {

class MachineTranslation {
 public:
  struct Setup {
    // Resource folders searched for status files (not their subfolders), in order.
    std::vector<std::filesystem::path> bundles;
    std::string currentLanguage;  // a localisation identifier: "de", "pt-BR"
    const common::BundleInfo* bundle = nullptr;  // the version and build number in reports
    std::string reportAddress;
  };
  explicit MachineTranslation(Setup setup) : setup_(std::move(setup)) {}
  // The running program's: its share folders, then the settings library's folder in each; the
  // message locale; the build's support address.
  static MachineTranslation forProgram();

  // The running language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES or LANG, as a
  // localisation identifier ("de_DE.UTF-8" → "de-DE"); "en" when none names a language (C, POSIX).
  static std::string messageLanguage(const std::function<const char*(const char*)>& environment);

  static std::set<std::string> machineKeys(std::string_view language, const std::vector<std::filesystem::path>& bundles);
  // Whether the running language has machine-translated keys; read afresh each time.
  bool isActive() const { return !machineKeys(setup_.currentLanguage, setup_.bundles).empty(); }
  const std::string& currentLanguage() const { return setup_.currentLanguage; }
  const std::vector<std::filesystem::path>& bundles() const { return setup_.bundles; }
  // Another library's resource folder, once.
  void addBundle(const std::filesystem::path& folder);
  const std::string& reportAddress() const { return setup_.reportAddress; }

  // "mailto:<address>?subject=…&body=…" naming the language, the app with its version and build,
  // and those of the key, the translation shown and the English text that are given.
  std::string reportURL(std::string_view app, const std::optional<std::string>& key = std::nullopt,
                        const std::optional<std::string>& translation = std::nullopt,
                        const std::optional<std::string>& english = std::nullopt) const;

  // The standard-defaults key that is true once the banner was dismissed in the running language.
  std::string noticeSeenKey() const { return "machineTranslationNoticeSeen." + setup_.currentLanguage; }

 private:
  Setup setup_;
};

}  // namespace tamsel::app
