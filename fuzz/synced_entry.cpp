// A synced setting's entry in the cloud store, as another machine (or an older build) wrote it.
// Input: the entry as a defaults JSON value. Contract: reconciling it into the defaults leaves each
// setting absent, unchanged or of the kind its readers expect (texts, text, truth value), and a
// second reconciliation changes nothing more.
#include "app/settings/synced_settings.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/defaults/defaults_coding.h"
#include "platform/os/json.h"

#include <nlohmann/json.hpp>

#include <map>

namespace {

using namespace tamsel;
using platform::DefaultsValue;

class OneEntryStore final : public app::KeyValueStore {
 public:
  std::optional<platform::DefaultsDictionary> dictionary(std::string_view key) const override {
    auto found = entries.find(key);
    const auto* d = found == entries.end() ? nullptr : found->second.get<platform::DefaultsDictionary>();
    return d ? std::optional(*d) : std::nullopt;
  }
  void set(std::optional<DefaultsValue> value, std::string_view key) override {
    if (value)
      entries.insert_or_assign(std::string(key), *value);
    else
      entries.erase(std::string(key));
  }
  bool synchronize() override { return true; }
  std::map<std::string, DefaultsValue, std::less<>> entries;
};

bool expectedKind(app::SyncedSettings::Key key, const DefaultsValue& value) {
  switch (key) {
    case app::SyncedSettings::Key::languages: {
      const auto* list = value.get<platform::DefaultsArray>();
      if (list == nullptr) return false;
      for (const auto& element : *list)
        if (element.get<std::string>() == nullptr) return false;
      return true;
    }
    case app::SyncedSettings::Key::historyLayout: return value.get<std::string>() != nullptr;
    case app::SyncedSettings::Key::personalVocabulary: return value.get<bool>() != nullptr;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto json = platform::parseJSON(tamsel::fuzz::text(data, size));
  if (!json) return 0;
  const auto entry = platform::decodeDefaultsValue(*json);
  if (!entry) return 0;
  // One suite for the run (opening a suite twice gives the same object); emptied for each input.
  static platform::ManualClock clock;
  static const auto defaults = [] {
    // The suite's folder must be this user's alone.
    const auto folder = tamsel::fuzz::freshScratchFolder() / "defaults";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    auto opened = platform::UserDefaults::openIn(folder, "group", clock);
    TAMSEL_CHECK(opened.has_value(), opened ? "" : opened.error().description());
    return *opened;
  }();
  for (auto key : app::SyncedSettings::allKeys) {
    defaults->removeObject(app::SyncedSettings::rawValue(key));
    defaults->removeObject(app::SyncedSettings::timestampKey(key));
  }
  (void)defaults->set(DefaultsValue(std::vector<std::string>{"English"}), "languages.selected");
  auto store = std::make_shared<OneEntryStore>();
  for (auto key : app::SyncedSettings::allKeys) store->entries.insert_or_assign(app::SyncedSettings::storeKey(key), *entry);
  auto synced = app::SyncedSettings::make(defaults, store, [] { return 1000.0; });
  int changes = 0;
  synced->onChange = [&](app::SyncedSettings::Key) { ++changes; };
  synced->start();
  for (auto key : app::SyncedSettings::allKeys) {
    const auto value = defaults->objectForKey(app::SyncedSettings::rawValue(key));
    const bool unchanged = key == app::SyncedSettings::Key::languages
                               ? value == DefaultsValue(std::vector<std::string>{"English"})
                               : !value.has_value();
    TAMSEL_CHECK(unchanged || !value || expectedKind(key, *value), "a synced setting took a value of another kind");
  }
  const int first = changes;
  for (auto key : app::SyncedSettings::allKeys) synced->reconcile(key);
  TAMSEL_CHECK(changes == first, "a second reconciliation changed the defaults again");
  return 0;
}
