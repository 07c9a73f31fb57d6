#include "platform/os/refusal_tally.h"

#include <algorithm>

namespace tamsel::platform {
namespace {

struct Counted {
  std::string name;
  std::size_t count = 0;
  std::size_t over = 0;
};

// "from S", or "a from S1, b from S2, c from 2 other sources" (most first); a count that may include
// other sources' is written as its range, "2999-3001 from S".
std::string sourcesText(std::vector<Counted> sources, bool replaced, std::size_t shown) {
  std::ranges::stable_sort(sources, [](const auto& a, const auto& b) { return a.count > b.count; });
  std::erase_if(sources, [](const auto& source) { return source.name.empty(); });
  std::size_t unnamed = 0, unnamedSources = 0;
  if (sources.size() == 1 && unnamed == 0 && sources.front().over == 0) return "from " + sources.front().name;
  std::string text;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    const auto& source = sources[index];
    if (index >= shown) {
      unnamed += source.count;
      ++unnamedSources;
      continue;
    }
    if (!text.empty()) text += ", ";
    if (source.over > 0) text += std::to_string(source.count - source.over) + "-";
    text += std::to_string(source.count) + " from " + source.name;
  }
  if (unnamed > 0) {
    if (!text.empty()) text += ", ";
    text += std::to_string(unnamed) + " from ";
    if (replaced) text += "other sources";
    else text += std::to_string(unnamedSources) + (unnamedSources == 1 ? " other source" : " other sources");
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
    if (from != found->sources.end()) {
      ++from->count;
    } else if (found->sources.size() < trackedSources) {
      found->sources.push_back({std::string(source), 1});
    } else {
      // The smallest counter changes hands: whatever it counted may have been the new source's.
      auto smallest = std::ranges::min_element(found->sources, {}, &Source::count);
      *smallest = {std::string(source), smallest->count + 1, smallest->count};
      found->replaced = true;
    }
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
    std::vector<Counted> sources;
    for (const auto& source : entry->sources) sources.push_back({source.name, source.count, source.over});
    const std::string from = sourcesText(std::move(sources), entry->replaced, shownSources);
    if (!text.empty()) text += "; ";
    if (!alone) text += std::to_string(entry->count) + " for ";
    text += entry->text;
    if (!from.empty()) text += " (" + from + ")";
  }
  if (otherReasons_ > 0) text += (text.empty() ? "" : "; ") + std::to_string(otherReasons_) + " for other reasons";
  return text;
}

}  // namespace tamsel::platform
