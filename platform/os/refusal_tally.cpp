#include "platform/os/refusal_tally.h"

#include <algorithm>

namespace tamsel::platform {
namespace {

// "from S", or "a from S1, b from S2, c from 2 other sources" (most first).
std::string sourcesText(std::vector<std::pair<std::string, std::size_t>> sources, std::size_t others, std::size_t shown) {
  std::ranges::stable_sort(sources, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::erase_if(sources, [](const auto& source) { return source.first.empty(); });
  if (sources.size() == 1 && others == 0) return "from " + sources.front().first;
  std::string text;
  std::size_t unnamed = 0, unnamedSources = 0;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (index >= shown) {
      unnamed += sources[index].second;
      ++unnamedSources;
      continue;
    }
    if (!text.empty()) text += ", ";
    text += std::to_string(sources[index].second) + " from " + sources[index].first;
  }
  if (unnamed > 0) {
    if (!text.empty()) text += ", ";
    text += std::to_string(unnamed) + " from " + std::to_string(unnamedSources) +
            (unnamedSources == 1 ? " other source" : " other sources");
  }
  if (others > 0) {
    if (!text.empty()) text += ", ";
    text += std::to_string(others) + " from sources past the first " + std::to_string(RefusalTally::trackedSources);
  }
  return text;
}

}  // namespace

std::optional<RefusalTally::Line> RefusalTally::count(std::string_view reason, std::string_view source) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(reasons_, reason, &Reason::text);
  if (found == reasons_.end() && reasons_.size() < namedReasons) {
    reasons_.push_back({std::string(reason)});
    found = reasons_.end() - 1;
  }
  if (found == reasons_.end()) {
    ++otherReasons_;
  } else {
    ++found->count;
    auto from = std::ranges::find(found->sources, source, &Source::name);
    if (from != found->sources.end()) ++from->count;
    else if (found->sources.size() < trackedSources) found->sources.push_back({std::string(source), 1});
    else ++found->otherSources;
  }
  const auto now = clock_.now();
  if (last_ && now - *last_ < interval_) return std::nullopt;
  last_ = now;
  Line line{.count = otherReasons_, .text = textLocked()};
  for (const auto& entry : reasons_) line.count += entry.count;
  reasons_.clear();
  otherReasons_ = 0;
  return line;
}

std::string RefusalTally::textLocked() const {
  std::vector<const Reason*> order;
  for (const auto& entry : reasons_) order.push_back(&entry);
  std::ranges::stable_sort(order, [](const Reason* a, const Reason* b) { return a->count > b->count; });
  const bool alone = order.size() == 1 && otherReasons_ == 0;
  std::string text;
  for (const Reason* entry : order) {
    std::vector<std::pair<std::string, std::size_t>> sources;
    for (const auto& source : entry->sources) sources.emplace_back(source.name, source.count);
    const std::string from = sourcesText(std::move(sources), entry->otherSources, shownSources);
    if (!text.empty()) text += "; ";
    if (!alone) text += std::to_string(entry->count) + " for ";
    text += entry->text;
    if (!from.empty()) text += " (" + from + ")";
  }
  if (otherReasons_ > 0) text += (text.empty() ? "" : "; ") + std::to_string(otherReasons_) + " for other reasons";
  return text;
}

}  // namespace tamsel::platform
