#include "app/app/application.h"

namespace tamsel::app::startup {

void textLog(std::string_view line) { common::TamselLog::write("APP", line); }

void openPlayer() {
  const auto program = startedProgramPath();
  if (!program) return textLog("PLAYER: the program's path cannot be read");
  if (auto started = startPlayerMode(*program); !started) textLog("PLAYER: could not start the player: " + started.error());
}

std::function<std::optional<engine::LivePrimer>(std::span<const engine::ASRLanguage>)> vocabularyPrimerSource(
    std::shared_ptr<platform::UserDefaults> defaults) {
  const auto root = vocabulary::VocabularyVoice::defaultRoot();
  const auto container = platform::appGroupContainer(common::tamselAppGroupID());
  if (!root || !container) return {};
  const bool keepWords = common::TamselIdentity::isCanary();
  const auto log = [](const std::string& line) { textLog(line); };
  auto words = std::make_shared<const engine::vocabulary::DictationVocabulary>(engine::vocabulary::DictationVocabulary::Environment{
      .container = *container, .voiceRoot = *root, .log = log, .now = [] { return std::chrono::system_clock::now(); },
      .keepWordsInLog = keepWords});
  auto store = std::make_shared<const vocabulary::VocabularyVoice>(
      vocabulary::VocabularyVoice::Environment{.root = *root, .log = log, .keepWordsInLog = keepWords});
  return [defaults = std::move(defaults), words, store](std::span<const engine::ASRLanguage> languages) {
    return engine::adapter::QwenEngineSettings::personalVocabularyEnabled(defaults.get())
               ? vocabulary::vocabularyPrimer(*words, *store, languages)
               : std::nullopt;
  };
}

const char* environmentValue(const char* name) { return std::getenv(name); }

fs::path bundledShareFolder() {
  return startedProgramPath().value_or(fs::path()).parent_path().parent_path() / "share" / "tamsel";
}

int refuse(int status, const std::string& why) {
  textLog("LAUNCH: " + why);
  std::cerr << "Tamsel: " << why << "\n";
  return status;
}

[[noreturn]] void leave(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace tamsel::app::startup
