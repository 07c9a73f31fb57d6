#include "platform/sim/desk_world.h"

#include <algorithm>

namespace tamsel::platform::sim {

// --- Input sources ------------------------------------------------------------------------------------

std::vector<InputSourceRecord>::iterator DeskWorld::sourceLocked(const std::string& sourceID) {
  return std::find_if(sources_.begin(), sources_.end(), [&](const auto& s) { return s.sourceID == sourceID; });
}

std::vector<InputSourceRecord> DeskWorld::inputSources() const {
  std::lock_guard lock(lock_);
  return sources_;
}

void DeskWorld::registerInputSource(InputSourceRecord record) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(record.sourceID);
    if (found == sources_.end()) {
      record.selected = false;
      sources_.push_back(record);
      if (record.enabled) {
        emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = record.sourceID});
      }
    } else {
      bool wasEnabled = found->enabled;
      record.enabled = record.enabled || found->enabled;
      record.selected = found->selected;
      *found = record;
      if (wasEnabled != record.enabled) {
        emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = record.sourceID});
      }
    }
  }
  run(effects);
}

void DeskWorld::unregisterInputSource(const std::string& sourceID) {
  bool wasSelected = false;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end()) return;
    wasSelected = found->selected;
    sources_.erase(found);
  }
  if (wasSelected) selectInputSource(std::string(defaultKeyboardLayoutID));
}

std::int32_t DeskWorld::enableInputSource(const std::string& sourceID) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end() || !found->enableCapable) return -50;
    if (!found->enabled) {
      found->enabled = true;
      emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = sourceID});
    }
  }
  run(effects);
  return 0;
}

std::int32_t DeskWorld::disableInputSource(const std::string& sourceID) {
  Effects effects;
  bool wasSelected = false;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end() || !found->enableCapable) return -50;
    if (found->enabled) {
      found->enabled = false;
      wasSelected = found->selected;
      emit(effects, {.name = std::string(DeskEvents::enabledInputSourcesChanged), .sourceID = sourceID});
    }
  }
  run(effects);
  if (wasSelected) selectInputSource(std::string(defaultKeyboardLayoutID));
  return 0;
}

std::int32_t DeskWorld::selectInputSource(const std::string& sourceID) {
  Effects effects;
  {
    std::lock_guard lock(lock_);
    auto found = sourceLocked(sourceID);
    if (found == sources_.end() || !found->enabled || !found->selectCapable) return -50;
    if (!found->selected) {
      for (auto& source : sources_) source.selected = source.sourceID == sourceID;
      emit(effects, {.name = std::string(DeskEvents::selectedInputSourceChanged), .sourceID = sourceID});
      refreshControllerLocked(effects);
    }
  }
  run(effects);
  return 0;
}

std::optional<InputSourceRecord> DeskWorld::selectedInputSource() const {
  std::lock_guard lock(lock_);
  for (const auto& source : sources_) {
    if (source.selected) return source;
  }
  return std::nullopt;
}

}  // namespace tamsel::platform::sim
