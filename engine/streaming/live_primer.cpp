#include "engine/streaming/live_primer.h"

#include <array>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::engine {

std::optional<std::string> LivePrimer::historyText() const {
  if (const auto* history = std::get_if<History>(&value)) return history->text;
  if (const auto* rows = std::get_if<HistoryRows>(&value)) return rows->text;
  return std::nullopt;
}

std::vector<LivePrimerTurn> LivePrimer::turns() const {
  if (const auto* turn = std::get_if<Turn>(&value)) return {LivePrimerTurn{turn->audio, turn->text}};
  if (const auto* list = std::get_if<Turns>(&value)) return list->turns;
  return {};
}

namespace {
constexpr std::array<std::string_view, 6> kLayoutNames{"english", "none", "relanguage", "second-turn", "split-turns",
                                                       "multilang"};
}

const std::vector<HistoryLayout>& HistoryLayouts::allCases() {
  static const std::vector<HistoryLayout> all{HistoryLayout::english,    HistoryLayout::none,
                                              HistoryLayout::relanguage, HistoryLayout::secondTurn,
                                              HistoryLayout::splitTurns, HistoryLayout::multilang};
  return all;
}

std::string_view HistoryLayouts::rawValue(HistoryLayout layout) { return kLayoutNames[static_cast<size_t>(layout)]; }

std::optional<HistoryLayout> HistoryLayouts::fromRawValue(std::string_view text) {
  for (HistoryLayout layout : allCases())
    if (rawValue(layout) == text) return layout;
  return std::nullopt;
}

std::string StreamingLagSample::json() const {
  nlohmann::json j{{"fed", fed}, {"activeBytes", activeBytes}};
  if (source) j["source"] = *source;
  if (translation) j["translation"] = *translation;
  return platform::plainJSON(j).value_or("");
}

}  // namespace tamsel::engine
