#include "player/captions/caption_router.h"

#include <array>

namespace tamsel::player {
namespace {

constexpr std::array<std::string_view, 3> kPlaceNames{"tamselOnThisMac", "thisDevice", "cloud"};

}  // namespace

std::string_view rawValue(CaptionPlaceKind kind) { return kPlaceNames[static_cast<std::size_t>(kind)]; }

std::optional<CaptionPlaceKind> captionPlaceKind(std::string_view raw) {
  for (std::size_t i = 0; i < kPlaceNames.size(); ++i)
    if (kPlaceNames[i] == raw) return static_cast<CaptionPlaceKind>(i);
  return std::nullopt;
}

const CaptionPolicy CaptionPolicy::macTamselApp{{CaptionPlaceKind::tamselOnThisMac}};
const CaptionPolicy CaptionPolicy::iphonePlayer{{CaptionPlaceKind::thisDevice}};
const CaptionPolicy CaptionPolicy::appleTV{{CaptionPlaceKind::thisDevice}};
const CaptionPolicy CaptionPolicy::tarv{
    {CaptionPlaceKind::tamselOnThisMac, CaptionPlaceKind::thisDevice, CaptionPlaceKind::cloud}};

platform::async::Async<CaptionEngineResult> CloudCaptionPlace::engine(std::optional<engine::CaptionLanguage>,
                                                                      std::vector<engine::CaptionLanguage>,
                                                                      engine::CaptionEngineKind) {
  co_return std::unexpected(CaptionUnavailable{"Tamsel Cloud isn’t available yet"});
}

CaptionRouter::CaptionRouter(platform::async::MainActor& mainActor, Policy policy,
                             std::vector<std::shared_ptr<CaptionPlace>> places)
    : mainActor_(mainActor), policy_(std::move(policy)) {
  for (auto& place : places) places_[place->kind()] = std::move(place);
}

CaptionRouter::CaptionRouter(platform::async::MainActor& mainActor, CaptionPolicy policy,
                             std::vector<std::shared_ptr<CaptionPlace>> places)
    : CaptionRouter(mainActor, Policy([policy] { return policy; }), std::move(places)) {}

std::string CaptionRouter::preparing() const {
  for (const CaptionPlaceKind kind : policy_().order)
    if (const auto found = places_.find(kind); found != places_.end()) return found->second->preparing();
  return "preparing captions";
}

std::optional<std::string> CaptionRouter::source() const {
  const std::scoped_lock hold(lock_);
  if (!chosen_) return std::nullopt;
  return chosen_->name();
}

platform::async::Async<CaptionEngineResult> CaptionRouter::engine(std::optional<engine::CaptionLanguage> sourceLanguage,
                                                                  std::vector<engine::CaptionLanguage> targets,
                                                                  engine::CaptionEngineKind kind) {
  {
    const std::scoped_lock hold(lock_);
    chosen_.reset();
  }
  co_await mainActor_.enter();
  const CaptionPolicy policy = policy_();
  co_await platform::async::Hop(platform::async::Executor::pool());

  std::optional<CaptionUnavailable> firstFailure;
  for (const CaptionPlaceKind placeKind : policy.order) {
    const std::string raw(rawValue(placeKind));
    const auto found = places_.find(placeKind);
    if (found == places_.end()) {
      log_.info("place " + raw + " allowed but not available in this app");
      continue;
    }
    const std::shared_ptr<CaptionPlace> place = found->second;
    CaptionEngineResult made = co_await place->engine(sourceLanguage, targets, kind);
    if (made) {
      {
        const std::scoped_lock hold(lock_);
        chosen_ = place;
      }
      log_.info("captions on " + raw);
      co_return made;
    }
    log_.info("place " + raw + " unavailable: " + made.error().description());
    if (!firstFailure) firstFailure = std::move(made.error());
  }
  if (firstFailure) co_return std::unexpected(std::move(*firstFailure));
  co_return std::unexpected(CaptionUnavailable{"No place to make captions is allowed here"});
}

}  // namespace tamsel::player
