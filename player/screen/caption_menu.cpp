#include "player/screen/caption_menu.h"

#include "player/brand/caption_names.h"

namespace tamsel::player::screen {
namespace CaptionMenu {

std::vector<std::optional<Entry>> entries(const PlayerModel& model) {
  std::vector<std::optional<Entry>> out;
  for (const auto& entry : brand::CaptionNames(model).menu(model.preferredLanguages())) {
    if (!entry) out.emplace_back();
    else out.push_back(Entry{entry->name, entry->detail, entry->choice});
  }
  return out;
}

bool canSwap(const PlayerModel& model) {
  const auto& choice = model.captions();
  if (!choice) return false;
  if (const auto* translation = std::get_if<CaptionChoice::Translation>(&choice->value)) return translation->dual;
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice->value))
    return !std::holds_alternative<CaptionSecondary::None>(layered->secondary.value);
  return false;
}

void swap(PlayerModel& model) { model.swapCaptions(); }

bool isStreaming(const PlayerModel& model) { return model.captionEngine() == engine::CaptionEngineKind::streaming; }

void toggleStreaming(PlayerModel& model) {
  model.setCaptionEngine(isStreaming(model) ? engine::CaptionEngineKind::segments : engine::CaptionEngineKind::streaming);
}

}  // namespace CaptionMenu

CaptionDownload& CaptionDownload::shared() {
  static CaptionDownload download;
  return download;
}

void CaptionDownload::set(std::optional<double> fraction, bool stalled) {
  if (fraction_ != fraction) {
    fraction_ = fraction;
    changes_.tell(Field::fraction);
  }
  if (stalled_ != stalled) {
    stalled_ = stalled;
    changes_.tell(Field::stalledInOtherApp);
  }
}

void CaptionDownload::began() { set(0.0, false); }
void CaptionDownload::update(double fraction) { set(fraction, stalled_); }
void CaptionDownload::finished() { set(std::nullopt, false); }
void CaptionDownload::otherAppStalled() { set(std::nullopt, true); }

}  // namespace tamsel::player::screen
