#include "engine/adapter/engine_settings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "common/tamsel_identity.h"
#include "engine/adapter/chosen_languages.h"
#include "engine/adapter/engine_state.h"
#include "engine/adapter/packs_folder_move.h"
#include "platform/os/user_folders.h"

namespace tamsel::engine::adapter {

std::string ModelSource::description() const {
  if (auto* pack = std::get_if<LocalPack>(&kind)) return "pack " + pack->folder.string();
  if (std::holds_alternative<Checkpoint>(kind)) return "checkpoint";
  const auto& registry = std::get<Registry>(kind);
  return registry.id ? "registry " + *registry.id : "registry default";
}

namespace QwenEngineSettings {
namespace {

std::mutex logMutex;
LogCallback& logCallback() {
  static LogCallback callback;
  return callback;
}

bool holdsNumber(const platform::UserDefaults* defaults, std::string_view key) {
  if (!defaults) return false;
  const auto value = defaults->objectForKey(key);
  return value && (value->get<bool>() || value->get<std::int64_t>() || value->get<double>());
}

std::optional<std::string> nonEmptyText(const platform::UserDefaults* defaults, std::string_view key) {
  if (!defaults) return std::nullopt;
  auto text = defaults->stringForKey(key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path supportFolder() {
  if (auto data = platform::userDataFolder()) return *data / "Tamsel";
  if (auto runtime = platform::userRuntimeFolder()) return *runtime / "Tamsel";
  // mkdtemp makes the folder 0700 under a name nobody else can claim first.
  std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) return std::filesystem::path(pattern) / "Tamsel";
  return {};
}

// Found once, so that every folder below sits in the same one.
static const std::filesystem::path& foundSupportFolder() {
  static const std::filesystem::path folder = supportFolder();
  return folder;
}

void setLog(LogCallback callback) {
  std::lock_guard lock(logMutex);
  logCallback() = std::move(callback);
}

void log(const std::string& line) {
  LogCallback callback;
  {
    std::lock_guard lock(logMutex);
    callback = logCallback();
  }
  if (callback) callback(line);
}

ModelSource modelSource(const platform::UserDefaults* defaults) {
  if (auto folder = nonEmptyText(defaults, Keys::pack)) return {ModelSource::LocalPack{*folder}};
  if (defaults && (defaults->stringForKey(Keys::decoderWeights) || defaults->stringForKey(Keys::encoderQuant) ||
                   nonEmptyText(defaults, Keys::checkpointModel)))
    return {ModelSource::Checkpoint{}};
  if (defaults) {
    if (auto id = defaults->stringForKey(Keys::packID)) return {ModelSource::Registry{*id}};
  }
  return {ModelSource::Registry{}};
}

CheckpointSource checkpoint(const platform::UserDefaults* defaults) {
  CheckpointSource source;
  if (auto weights = nonEmptyText(defaults, Keys::decoderWeights)) source.weights = std::filesystem::path(*weights);
  source.decoderQuant = source.weights ? DecoderQuantization::fromWeights(*source.weights)
                                       : std::optional<DecoderQuantization>(DecoderQuantization::shipping);
  if (defaults) {
    if (auto encoder = defaults->stringForKey(Keys::encoderQuant)) source.encoder = DecoderQuantization::Format::parse(*encoder);
  }
  source.repository = nonEmptyText(defaults, Keys::checkpointModel).value_or(std::string(qwen3ASR_0_6BRepository));
  const char* draftHead = std::getenv("TAMSEL_DRAFT_HEAD");
  source.draftHead = draftHead && *draftHead ? std::filesystem::path(draftHead) : defaultDraftHead();
  return source;
}

EncoderStreamPolicy encoderPolicy(const platform::UserDefaults* defaults, int64_t maxSpanChunks) {
  std::optional<EncoderStreamPolicy> chosen;
  if (auto text = nonEmptyText(defaults, Keys::encoderPolicy)) {
    auto parsed = EncoderStreamPolicy::parse(*text);
    if (parsed && parsed->fits(maxSpanChunks)) chosen = *parsed;
  }
  if (!chosen) {
    const bool ring = defaults && defaults->objectForKey(Keys::encoderRing) ? defaults->boolForKey(Keys::encoderRing) : true;
    if (ring) {
      chosen = EncoderStreamPolicy::rewindDefault();
    } else {
      const int64_t span = defaults ? defaults->integerForKey(Keys::encoderSpanChunks) : 0;
      chosen = span >= 1 && span <= 8 && span <= maxSpanChunks
                   ? EncoderStreamPolicy(EncoderStreamPolicy::Execution::recompute, span, 0,
                                         EncoderStreamPolicy::Handoff::delayed, std::nullopt, std::nullopt)
                   : EncoderStreamPolicy::rewindBaseline();
    }
  }
  // A delayed handoff hands settled chunks only and so cannot pulse in between: it keeps its cadence.
  if (chosen->pulseFrames || !EncoderStreamPolicy::replaces(chosen->handoff)) return *chosen;
  std::optional<int64_t> pulse = 32;
  if (auto text = defaults ? defaults->stringForKey(Keys::pulseFrames) : std::nullopt; text && !text->empty()) {
    if (auto frames = wholeNumber(*text)) pulse = *frames >= 1 && *frames < 100 ? frames : std::nullopt;
  }
  if (!pulse) return *chosen;
  return EncoderStreamPolicy(chosen->execution, chosen->windowChunks, chosen->rightChunks, chosen->handoff, chosen->band,
                             pulse);
}

RewindDecodePolicy decodePolicy(const platform::UserDefaults* defaults) {
  if (auto text = nonEmptyText(defaults, Keys::decodePolicy)) {
    if (auto parsed = RewindDecodePolicy::parse(*text)) return *parsed;
  }
  RewindDecodePolicy policy = RewindDecodePolicy::rewindDefault();
  if (holdsNumber(defaults, Keys::preserveStamps)) policy.preserveStamps = defaults->boolForKey(Keys::preserveStamps);
  if (holdsNumber(defaults, Keys::stallRedecode) && defaults->boolForKey(Keys::stallRedecode))
    policy.stallRedecodeAfter = stalledPulses;
  policy.repetition = RewindDecodePolicy::Repetition::relaxed;
  if (auto text = defaults ? defaults->stringForKey(Keys::repetition) : std::nullopt) {
    if (auto repetition = repetitionNamed(*text)) policy.repetition = *repetition;
  }
  return policy;
}

bool tracePulses(const platform::UserDefaults* defaults) {
  return holdsNumber(defaults, Keys::tracePulses) && defaults->boolForKey(Keys::tracePulses);
}

int64_t cacheLimitMB(const platform::UserDefaults* defaults) {
  return holdsNumber(defaults, Keys::cacheLimitMB) ? defaults->integerForKey(Keys::cacheLimitMB) : 512;
}

bool draftHeadEnabled(const platform::UserDefaults* defaults) {
  return holdsNumber(defaults, Keys::draftHead) ? defaults->boolForKey(Keys::draftHead) : true;
}

bool pauseRowsEnabled(const platform::UserDefaults* defaults, bool canary) {
  return holdsNumber(defaults, Keys::pauseRows) ? defaults->boolForKey(Keys::pauseRows) : canary;
}
bool pauseRowsEnabled(const platform::UserDefaults* defaults) {
  return pauseRowsEnabled(defaults, common::TamselIdentity::isCanary());
}

bool primerCacheEnabled(const platform::UserDefaults* defaults) {
  return !holdsNumber(defaults, Keys::primerCache) || defaults->boolForKey(Keys::primerCache);
}
bool catchUpEnabled(const platform::UserDefaults* defaults) {
  return holdsNumber(defaults, Keys::catchUp) && defaults->boolForKey(Keys::catchUp);
}
bool personalVocabularyEnabled(const platform::UserDefaults* defaults) {
  return holdsNumber(defaults, Keys::personalVocabulary) && defaults->boolForKey(Keys::personalVocabulary);
}

float liveSpeed(const platform::UserDefaults* defaults, bool canary) {
  if (!canary || !holdsNumber(defaults, Keys::liveSpeed)) return 1.0f;
  const double speed = defaults->doubleForKey(Keys::liveSpeed);
  return speed == 1.5 ? 1.5f : speed == 2.0 ? 2.0f : 1.0f;
}
float liveSpeed(const platform::UserDefaults* defaults) {
  return liveSpeed(defaults, common::TamselIdentity::isCanary());
}

// Settled once, before the first pack is opened: an older start's packs are moved in first.
static const PacksFolderMove::Places& settledPlaces() {
  static const PacksFolderMove::Places places = PacksFolderMove::settle(foundSupportFolder(), [](const std::string& line) { log(line); });
  return places;
}

const std::filesystem::path& packsRoot() { return settledPlaces().packsRoot; }
const std::filesystem::path& dictationAdaptersRoot() {
  static const std::filesystem::path root = foundSupportFolder() / "dictation-adapters";
  return root;
}
const std::filesystem::path& translationAdaptersRoot() {
  static const std::filesystem::path root = foundSupportFolder() / "translation-adapters";
  return root;
}
const std::filesystem::path& correctionStoreBaseURL() {
  static const std::filesystem::path root = foundSupportFolder() / "hotwords";
  return root;
}
const std::filesystem::path& defaultDraftHead() { return settledPlaces().draftHead; }

void movePackPaths(platform::UserDefaults* suite, const std::filesystem::path& oldRoot, const std::filesystem::path& root) {
  if (!suite || oldRoot == root) return;
  bool changed = false;
  for (const std::string_view key : {Keys::pack, Keys::leftContextGenerator, Keys::legacyAdapter}) {
    const auto stored = suite->stringForKey(key);
    const auto moved = stored ? PacksFolderMove::movedPath(*stored, oldRoot, root) : std::nullopt;
    if (!moved) continue;
    if (auto set = suite->set(platform::DefaultsValue(*moved), key); !set) {
      log("PACKS: " + std::string(key) + " still names " + *stored + ": " + set.error().description());
      continue;
    }
    log("PACKS: " + std::string(key) + " now names " + *moved);
    changed = true;
  }
  const auto mods = ModSelections::updateEach(suite, Keys::modsByPack, [&](ModSelection& selection) {
    if (!selection.adapter) return;
    if (auto moved = PacksFolderMove::movedPath(*selection.adapter, oldRoot, root)) selection.adapter = *moved;
  });
  if (!mods) {
    log("PACKS: the chosen mods still name " + oldRoot.string() + ": " + ModSelections::description(mods.error()));
  } else if (*mods) {
    log("PACKS: the chosen mods now name " + root.string());
    changed = true;
  }
  // Written now: a command that moved them ends before the suite's own write would come.
  if (changed)
    if (auto flushed = suite->flush(); !flushed) log("PACKS: the moved settings are not written: " + flushed.error().description());
}

void settleFolders(platform::UserDefaults* suite) {
  const auto& places = settledPlaces();
  if (foundSupportFolder().empty()) return;
  movePackPaths(suite, PacksFolderMove::oldPlaces(foundSupportFolder()).packsRoot, places.packsRoot);
}

std::filesystem::path leftContextGeneratorPath(const platform::UserDefaults* defaults, const std::filesystem::path& packsRoot) {
  if (auto stored = nonEmptyText(defaults, Keys::leftContextGenerator)) return *stored;
  return packsRoot / "mlx-context-rows-linearn-r2-001" / "context-rows.safetensors";
}

void migrateModSettings(platform::UserDefaults* defaults) {
  for (const auto& line : ModSelections::migrate(defaults, Keys::modsByPack, Keys::legacyAdapter, Keys::legacyLeftContext, {}))
    log("MODS: moved the old choice per pack: " + line);
}

std::optional<ModSelection> modSelection(platform::UserDefaults* defaults) {
  migrateModSettings(defaults);
  const auto identity = QwenEngineState::packIdentityState().get();
  if (!identity) return std::nullopt;
  return ModSelections::selection(identity, defaults, Keys::modsByPack);
}

std::expected<void, std::string> setLeftContext(bool on, platform::UserDefaults* defaults) {
  migrateModSettings(defaults);
  const auto identity = QwenEngineState::packIdentityState().get();
  if (!identity) return std::unexpected(std::string("no pack is loaded"));
  auto stored = ModSelections::update(*identity, defaults, Keys::modsByPack, [on](ModSelection& s) { s.leftContext = on; });
  if (!stored) return std::unexpected(ModSelections::description(stored.error()));
  log("MODS: " + identity->description() + ": Left context " + (on ? "on" : "off"));
  return {};
}

std::expected<void, std::string> chooseAdapter(const std::optional<std::filesystem::path>& adapter,
                                               const std::optional<PackIdentity>& identity,
                                               platform::UserDefaults* defaults) {
  migrateModSettings(defaults);
  if (!identity) return std::unexpected(std::string("no pack is loaded"));
  auto stored = ModSelections::update(*identity, defaults, Keys::modsByPack, [&](ModSelection& s) {
    s.adapter = adapter ? std::optional<std::string>(adapter->string()) : std::nullopt;
  });
  if (!stored) return std::unexpected(ModSelections::description(stored.error()));
  log("MODS: " + identity->description() + ": " + (adapter ? ModCompatibility::name(*adapter) : std::string("None")) +
      " chosen");
  return {};
}

std::optional<std::filesystem::path> dictationAdapterPath(platform::UserDefaults* defaults,
                                                          const std::filesystem::path& adaptersRoot) {
  if (auto selection = modSelection(defaults)) {
    if (!selection->adapter) return std::nullopt;
    return std::filesystem::path(*selection->adapter);
  }
  std::error_code error;
  const auto active = adaptersRoot / "active";
  if (!std::filesystem::exists(std::filesystem::symlink_status(active, error))) return std::nullopt;
  auto resolved = std::filesystem::canonical(active, error);
  if (error) return std::nullopt;
  return resolved;
}

bool contextWanted(platform::UserDefaults* defaults) {
  const auto selection = modSelection(defaults);
  return selection && selection->leftContext && !QwenEngineState::leftContextSupportState().get();
}

void seedChosenLanguagesIfUnset(platform::UserDefaults* defaults) {
  const auto preferred = ChosenLanguages::systemPreferred();
  if (auto line = ChosenLanguages::seedIfUnset(defaults, preferred)) log(*line);
}

}  // namespace QwenEngineSettings
}  // namespace tamsel::engine::adapter
