#include "app/snapshots/header_preview.h"

#include "engine/adapter/chosen_languages.h"
#include "engine/adapter/qwen_engine.h"
#include "platform/base/file.h"

namespace tamsel::app::snapshots {
namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::vector<std::string> preferredLanguageList(std::string_view value) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    std::string_view piece = value.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    while (!piece.empty() && isTrimmed(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isTrimmed(piece.back())) piece.remove_suffix(1);
    list.emplace_back(piece);
  }
  return list;
}

std::string headerPreviewLine(const std::vector<std::string>& preferred, const std::vector<std::string>& chosen,
                              std::string_view header) {
  return "desktop [" + joined(preferred) + "] → chosen [" + joined(chosen) + "] → header " + std::string(header) + "\n";
}

platform::async::Task<void> writeHeaderPreview(std::string value, std::filesystem::path file,
                                               engine::adapter::QwenEngine* engine) {
  return platform::async::detached([value = std::move(value), file = std::move(file),
                                    engine]() -> platform::async::Async<void> {
    const std::vector<std::string> preferred = preferredLanguageList(value);
    const std::vector<std::string> chosen = engine::adapter::ChosenLanguages::seeded(preferred);
    std::string header = "no engine";
    if (engine) header = co_await engine->multilangHeaderPreview(chosen);
    (void)platform::writeFileAtomically(file, headerPreviewLine(preferred, chosen, header));
  });
}

}  // namespace tamsel::app::snapshots
