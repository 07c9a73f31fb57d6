#pragma once
// The speech engine's settings as the app-group defaults hold them, read anew on every call (settings
// rows and the engine both read them; each call is a few memory reads). These are `QwenEngine`'s static
// readers, kept apart from the engine actor so that a settings row needs no loaded model. Every reader
// takes the suite it reads (none: each setting's fallback) and never fails.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/model/decoder_quantization.h"
#include "engine/model/model_loading.h"
#include "engine/pack_format/mod_base.h"
#include "engine/packs/mods/mod_selections.h"
#include "engine/pack_format/pack_identity.h"
#include "engine/streaming/rewind_decode_policy.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::engine::adapter {

// Where the engine takes its model from when it starts or switches.
struct ModelSource {
  struct LocalPack {
    std::filesystem::path folder;
    bool operator==(const LocalPack&) const = default;
  };
  struct Checkpoint {
    bool operator==(const Checkpoint&) const = default;
  };
  struct Registry {
    std::optional<std::string> id;  // none: the registry's default pack
    bool operator==(const Registry&) const = default;
  };
  std::variant<LocalPack, Checkpoint, Registry> kind;
  bool operator==(const ModelSource&) const = default;
  // "pack <folder>", "checkpoint", "registry <id>" or "registry default", for log lines.
  std::string description() const;
};

// A developer checkpoint: the base model of the model cache with decoder weights laid over it.
struct CheckpointSource {
  std::optional<std::filesystem::path> weights;
  std::optional<DecoderQuantization> decoderQuant;  // shipping without weights; the weights' header's
  std::optional<DecoderQuantization::Format> encoder;
  std::filesystem::path draftHead;
  // The base model's repository in the model cache: "tamsel.asr.checkpointModel", else the 0.6B.
  std::string repository;
  bool operator==(const CheckpointSource&) const = default;
};

namespace QwenEngineSettings {

// Where the engine's text-log lines go ("MODS: …", "LANGUAGE: …", "LEFTCTX: …"): the application points
// it at its text log with the prefix "APP" at start-up; unset, nothing is logged. Callable from any thread.
using LogCallback = std::function<void(const std::string&)>;
void setLog(LogCallback callback);
void log(const std::string& line);

namespace Keys {
inline constexpr std::string_view pack = "tamsel.asr.pack";
inline constexpr std::string_view packID = "tamsel.asr.packID";
inline constexpr std::string_view decoderWeights = "tamsel.asr.decoderWeights";
inline constexpr std::string_view encoderQuant = "tamsel.asr.encoderQuant";
inline constexpr std::string_view checkpointModel = "tamsel.asr.checkpointModel";
inline constexpr std::string_view encoderPolicy = "tamsel.asr.encoderPolicy";
inline constexpr std::string_view encoderRing = "tamsel.asr.encoderRing";
inline constexpr std::string_view encoderSpanChunks = "tamsel.asr.encoderSpanChunks";
inline constexpr std::string_view pulseFrames = "tamsel.asr.pulseFrames";
inline constexpr std::string_view decodePolicy = "tamsel.asr.decodePolicy";
inline constexpr std::string_view preserveStamps = "tamsel.asr.preserveStamps";
inline constexpr std::string_view stallRedecode = "tamsel.asr.stallRedecode";
inline constexpr std::string_view repetition = "tamsel.asr.repetition";
inline constexpr std::string_view tracePulses = "tamsel.asr.tracePulses";
inline constexpr std::string_view cacheLimitMB = "tamsel.mlx.cacheLimitMB";
inline constexpr std::string_view draftHead = "tamsel.asr.draftHead";
inline constexpr std::string_view pauseRows = "tamsel.asr.pauseRows";
inline constexpr std::string_view liveSpeed = "tamsel.asr.liveSpeed";
inline constexpr std::string_view personalVocabulary = "tamsel.asr.personalVocabulary";
inline constexpr std::string_view primerCache = "tamsel.asr.primerCache";
inline constexpr std::string_view catchUp = "tamsel.asr.catchUp";
inline constexpr std::string_view modsByPack = "tamsel.asr.modsByPack";
inline constexpr std::string_view legacyAdapter = "tamsel.asr.dictationAdapter";
inline constexpr std::string_view legacyLeftContext = "tamsel.asr.leftContext";
inline constexpr std::string_view leftContextGenerator = "tamsel.asr.leftContextGenerator";
}  // namespace Keys

// A text under "tamsel.asr.pack" selects that folder; else a text under "tamsel.asr.decoderWeights",
// "tamsel.asr.encoderQuant" or "tamsel.asr.checkpointModel" (e.g. "Qwen/Qwen3-ASR-1.7B") a developer checkpoint; else the registry pack "tamsel.asr.packID" names; else
// (and without a suite) the registry's default pack.
ModelSource modelSource(const platform::UserDefaults* defaults);
CheckpointSource checkpoint(const platform::UserDefaults* defaults);

// The streaming encoder policy: the text under "tamsel.asr.encoderPolicy" when it parses and fits
// `maxSpanChunks`; else, with the ring on ("tamsel.asr.encoderRing", on when not stored), rewindDefault,
// and with it off the recompute policy over "tamsel.asr.encoderSpanChunks" chunks (1 to 8, else 4: then
// rewindBaseline). A policy without a pulse whose handoff replaces takes one from "tamsel.asr.pulseFrames":
// missing, empty or no whole number gives 32; a number of 1 to 99 is taken; anything else keeps one pulse
// per chunk. A delayed handoff cannot pulse between chunks, so it keeps its cadence.
EncoderStreamPolicy encoderPolicy(const platform::UserDefaults* defaults, int64_t maxSpanChunks = 8);
// The decode policy: the text under "tamsel.asr.decodePolicy" when it parses; else rewindDefault with
// "tamsel.asr.preserveStamps" (on when not stored), "tamsel.asr.stallRedecode" (off when not stored; on
// re-decodes after stalledPulses pulses without progress) and "tamsel.asr.repetition" ("strict",
// "relaxed" when missing or unknown, "off").
RewindDecodePolicy decodePolicy(const platform::UserDefaults* defaults);
inline constexpr int64_t stalledPulses = 2;
// "tamsel.asr.tracePulses" as a stored number's truth.
bool tracePulses(const platform::UserDefaults* defaults);

// "tamsel.mlx.cacheLimitMB" when it holds a number, else 512.
int64_t cacheLimitMB(const platform::UserDefaults* defaults);
// "tamsel.asr.draftHead" when it holds a number, else true.
bool draftHeadEnabled(const platform::UserDefaults* defaults);
// "tamsel.asr.pauseRows" when it holds a number, else whether this is a canary build.
bool pauseRowsEnabled(const platform::UserDefaults* defaults, bool canary);
bool pauseRowsEnabled(const platform::UserDefaults* defaults);
// "tamsel.asr.primerCache" (reuse the vocabulary history's computation) when it holds a number, else true.
bool primerCacheEnabled(const platform::UserDefaults* defaults);
// "tamsel.asr.catchUp" (one decode over the pulses of an append that brings several) when it holds a
// number, else false.
bool catchUpEnabled(const platform::UserDefaults* defaults);
// "tamsel.asr.personalVocabulary" (dictate with the vocabulary) when it holds a number, else false.
bool personalVocabularyEnabled(const platform::UserDefaults* defaults);
// Only in canary builds: 1.5 or 2.0 when "tamsel.asr.liveSpeed" holds exactly that number; else 1.
float liveSpeed(const platform::UserDefaults* defaults, bool canary);
float liveSpeed(const platform::UserDefaults* defaults);

// "Tamsel" in this user's data folder (`platform::userDataFolder()`); without one, in the private runtime
// folder, else in a fresh private folder of the temporary folder: never at a name another user can guess.
std::filesystem::path supportFolder();
// The folders inside it; computing them creates none of them. The packs folder and the draft head are
// settled on first use: what an older start left in "…/Tamsel/mlx" is moved in (PacksFolderMove).
const std::filesystem::path& packsRoot();             // …/Tamsel/packs
const std::filesystem::path& dictationAdaptersRoot(); // …/Tamsel/dictation-adapters
const std::filesystem::path& translationAdaptersRoot(); // …/Tamsel/translation-adapters
const std::filesystem::path& correctionStoreBaseURL(); // …/Tamsel/hotwords
const std::filesystem::path& defaultDraftHead();      // …/Tamsel/draft-head.safetensors
// Says the suite's stored pack paths under `oldRoot` (the chosen pack, the left-context generator, the
// older mod setting, each pack's chosen mod) at the same place under `root`; each change is logged.
void movePackPaths(platform::UserDefaults* suite, const std::filesystem::path& oldRoot, const std::filesystem::path& root);
// At start: settles the packs folder and, once it has moved, the suite's stored paths into it.
void settleFolders(platform::UserDefaults* suite);

// "tamsel.asr.leftContextGenerator" when it holds a non-empty text, else the default generator in the
// packs root.
std::filesystem::path leftContextGeneratorPath(const platform::UserDefaults* defaults,
                                               const std::filesystem::path& packsRoot = QwenEngineSettings::packsRoot());

// Mod selections of the loaded pack (the identity in QwenEngineState), stored per pack under
// "tamsel.asr.modsByPack"; the older single-value keys are moved in first (their lines logged).
void migrateModSettings(platform::UserDefaults* defaults);
std::optional<ModSelection> modSelection(platform::UserDefaults* defaults);
// Records the left-context choice for the loaded pack; "no pack is loaded" without one.
std::expected<void, std::string> setLeftContext(bool on, platform::UserDefaults* defaults);
// Records `adapter` (none: no mod) as the mod of `identity`; "no pack is loaded" without an identity.
std::expected<void, std::string> chooseAdapter(const std::optional<std::filesystem::path>& adapter,
                                               const std::optional<PackIdentity>& identity,
                                               platform::UserDefaults* defaults);
// The mod chosen for the loaded pack; with no selection stored for it, the resolved "active" entry of
// the mods folder when there is one.
std::optional<std::filesystem::path> dictationAdapterPath(
    platform::UserDefaults* defaults, const std::filesystem::path& adaptersRoot = QwenEngineSettings::dictationAdaptersRoot());
// Whether dictation should hand the recogniser the text before the caret: the loaded pack's left-context
// choice is on and the pack supports it.
bool contextWanted(platform::UserDefaults* defaults);

// Seeds "languages.selected" from the system's preferred languages when nothing is stored, and logs it.
void seedChosenLanguagesIfUnset(platform::UserDefaults* defaults);

}  // namespace QwenEngineSettings
}  // namespace tamsel::engine::adapter
