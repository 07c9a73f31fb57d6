#include "common/dictation_key.h"

#include <algorithm>
#include <mutex>

#include "common/app_group_defaults.h"
#include "common/linux_keys.h"

namespace tamsel::common {

namespace {

struct KeyFacts {
  DictationKey key;
  std::string_view raw;
  std::uint16_t keyCode;
  std::uint64_t deviceMask;
  std::string_view name;
  std::string_view label;
};

// Names and labels are the English texts; each carries its note for translators.
constexpr std::array<KeyFacts, 4> facts = {{
    // name: the spoken (screen reader) name of the right Alt key, AltGr on most layouts.
    // label: keycap text, the key's legend.
    {DictationKey::rightOption, "rightOption", 61, 0x40, LinuxKeys::altGr, LinuxKeys::altGr},
    // name: the spoken name of the right Super key; label: side, then the key's legend.
    {DictationKey::rightCommand, "rightCommand", 54, 0x10, LinuxKeys::rightSuperName, LinuxKeys::rightSuperCap},
    // name: the spoken name of the left Ctrl key; label: side, then the key's legend.
    {DictationKey::leftControl, "leftControl", 59, 0x01, LinuxKeys::leftCtrlName, LinuxKeys::leftCtrlCap},
    // name: the spoken name of a laptop's Fn key; label: "fn" is printed on the key and is not translated.
    {DictationKey::function, "function", 63, 0x800000, LinuxKeys::fnName, "fn"},
}};

const KeyFacts& factsOf(DictationKey key) { return facts[static_cast<std::size_t>(key)]; }

}  // namespace

std::string_view rawValue(DictationKey key) { return factsOf(key).raw; }

std::optional<DictationKey> parseDictationKey(std::string_view raw) {
  for (const auto& entry : facts) {
    if (entry.raw == raw) return entry.key;
  }
  return std::nullopt;
}

std::uint16_t keyCode(DictationKey key) { return factsOf(key).keyCode; }
std::uint64_t deviceMask(DictationKey key) { return factsOf(key).deviceMask; }
std::string_view name(DictationKey key) { return factsOf(key).name; }
std::string_view label(DictationKey key) { return factsOf(key).label; }

DictationKeyList::DictationKeyList(std::initializer_list<DictationKey> keys) {
  for (auto key : keys) add(key);
}

void DictationKeyList::add(DictationKey key) {
  if (!contains(key)) keys_[size_++] = key;
}

bool DictationKeyList::contains(DictationKey key) const { return std::find(begin(), end(), key) != end(); }

bool DictationKeyList::operator==(const DictationKeyList& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

namespace DictationKeys {

namespace {

std::mutex overrideLock;
std::optional<DictationKeyList> overrideKeys;

}  // namespace

DictationKeyList chosen(const platform::UserDefaults* suite) {
  DictationKeyList keys;
  if (suite != nullptr) {
    // Read where it lies: the keyboard tap asks for every modifier change.
    suite->readInPlace(chosenKey, [&](const platform::DefaultsValue* value) {
      const auto* stored = value == nullptr ? nullptr : value->get<std::string>();
      std::string_view rest = stored == nullptr ? std::string_view() : std::string_view(*stored);
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (auto key = parseDictationKey(rest.substr(0, comma))) keys.add(*key);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    });
  }
  if (keys.empty()) keys.add(DictationKey::rightOption);
  return keys;
}

DictationKeyList chosen() { return chosen(appGroupDefaults().get()); }

DictationKey handsFreeSwitch(const platform::UserDefaults* suite) {
  std::optional<DictationKey> stored;
  if (suite != nullptr) {
    suite->readInPlace(handsFreeSwitchKey, [&](const platform::DefaultsValue* value) {
      if (const auto* raw = value == nullptr ? nullptr : value->get<std::string>()) stored = parseDictationKey(*raw);
    });
  }
  return switchKey(stored.value_or(DictationKey::rightCommand), chosen(suite));
}

DictationKey handsFreeSwitch() { return handsFreeSwitch(appGroupDefaults().get()); }

void store(platform::UserDefaults* suite, std::span<const DictationKey> keys) {
  if (suite == nullptr) return;
  std::string joined;
  for (auto key : keys) {
    if (!joined.empty()) joined += ',';
    joined += rawValue(key);
  }
  (void)suite->set(joined, chosenKey);  // a UTF-8 string: never refused
}

void store(std::span<const DictationKey> keys) { store(appGroupDefaults().get(), keys); }

DictationKey switchKey(DictationKey preferring, std::span<const DictationKey> besides) {
  auto taken = [&](DictationKey key) { return std::find(besides.begin(), besides.end(), key) != besides.end(); };
  if (!taken(preferring)) return preferring;
  for (auto key : {DictationKey::rightCommand, DictationKey::rightOption, DictationKey::leftControl, DictationKey::function}) {
    if (!taken(key)) return key;
  }
  return preferring;
}

DictationKey switchKey(DictationKey preferring, const DictationKeyList& besides) {
  return switchKey(preferring, std::span<const DictationKey>(besides.begin(), besides.end()));
}

std::optional<DictationKeyList> pickingOverride() {
  std::lock_guard guard(overrideLock);
  return overrideKeys;
}

void setPickingOverride(std::optional<DictationKeyList> keys) {
  std::lock_guard guard(overrideLock);
  overrideKeys = keys;
}

DictationKeyList listened(const platform::UserDefaults* suite) {
  if (auto keys = pickingOverride()) return *keys;
  return chosen(suite);
}

DictationKeyList listened() { return listened(appGroupDefaults().get()); }

}  // namespace DictationKeys

}  // namespace tamsel::common
