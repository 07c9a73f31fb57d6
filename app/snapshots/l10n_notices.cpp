#include "app/snapshots/l10n_notices.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tamsel::app::snapshots::L10nCapture {

std::vector<std::vector<std::string>> noticePagesOf(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return {};
  std::vector<std::string> notices;
  for (const auto& entry : json) {
    if (!entry.is_string()) return {};
    notices.push_back(entry.get<std::string>());
  }
  std::vector<std::vector<std::string>> pages;
  for (std::size_t start = 0; start < notices.size(); start += noticesPerPage) {
    const std::size_t end = std::min(start + noticesPerPage, notices.size());
    pages.emplace_back(notices.begin() + static_cast<std::ptrdiff_t>(start), notices.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return pages;
}

}  // namespace tamsel::app::snapshots::L10nCapture
