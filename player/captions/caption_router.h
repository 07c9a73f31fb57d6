#pragma once
// Where captions are made. The player never builds a caption engine itself: it asks its one
// CaptionProvider for an engine (the spoken language or none to detect it, the translation
// targets, the kind), shows `preparing` while it waits and `source` as the captions' origin, and
// turns a CaptionUnavailable into a caption note with its optional offer.
//
// A CaptionPlace is a provider that is one kind of place (this device, the Tamsel application on
// this machine, the cloud); a CaptionRouter asks the places a policy allows, one after another in
// the policy's order, and returns the first engine made. When every place fails the user sees the
// error of the first place tried, not the last.
//
// Threads: the policy is called on the main actor (the router hops there for it, and `preparing`
// is read there); the places' engine requests run on the caller's task. The router's lock guards
// only `chosen` and is never held across an await.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/captions/caption_engine.h"
#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/os/logger.h"

namespace tamsel::player {

// An action the user may take to make captions possible ("Download the model").
struct CaptionOffer {
  std::string title;
  std::function<void()> perform;  // run on the main actor
};

// Why no caption engine could be made; `message` is shown to the user.
struct CaptionUnavailable {
  std::string message;
  std::optional<CaptionOffer> offer{};
  std::string description() const { return message; }
};

using CaptionEngineResult = std::expected<std::shared_ptr<engine::CaptionEngine>, CaptionUnavailable>;

class CaptionProvider {
 public:
  virtual ~CaptionProvider() = default;
  // A short lower-case phrase shown while an engine is prepared.
  virtual std::string preparing() const = 0;
  // `sourceLanguage` absent: the engine detects it; empty `targets`: the spoken language only.
  virtual platform::async::Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage> sourceLanguage,
                                                             std::vector<engine::CaptionLanguage> targets,
                                                             engine::CaptionEngineKind kind) = 0;
  // The segment engine, source detected.
  platform::async::Async<CaptionEngineResult> engine(std::vector<engine::CaptionLanguage> targets) {
    return engine(std::nullopt, std::move(targets), engine::CaptionEngineKind::segments);
  }
  // The name of the place that made the most recent engine, when known.
  virtual std::optional<std::string> source() const { return std::nullopt; }
};

enum class CaptionPlaceKind { tamselOnThisMac, thisDevice, cloud };
std::string_view rawValue(CaptionPlaceKind kind);
// None for an unknown text.
std::optional<CaptionPlaceKind> captionPlaceKind(std::string_view raw);

class CaptionPlace : public CaptionProvider {
 public:
  virtual CaptionPlaceKind kind() const = 0;
  virtual std::string name() const = 0;
};

// The places a product may use, most preferred first.
struct CaptionPolicy {
  std::vector<CaptionPlaceKind> order;
  bool operator==(const CaptionPolicy&) const = default;

  static const CaptionPolicy macTamselApp;
  static const CaptionPolicy iphonePlayer;
  static const CaptionPolicy appleTV;
  static const CaptionPolicy tarv;
};

// The cloud caption service, named but not available yet.
class CloudCaptionPlace final : public CaptionPlace {
 public:
  CaptionPlaceKind kind() const override { return CaptionPlaceKind::cloud; }
  std::string name() const override { return "Tamsel Cloud"; }
  std::string preparing() const override { return "connecting to Tamsel Cloud"; }
  using CaptionProvider::engine;
  platform::async::Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage>,
                                                     std::vector<engine::CaptionLanguage>,
                                                     engine::CaptionEngineKind) override;
};

class CaptionRouter final : public CaptionProvider {
 public:
  using Policy = std::function<CaptionPolicy()>;  // called on the main actor

  // A later place of the same kind replaces an earlier one.
  CaptionRouter(platform::async::MainActor& mainActor, Policy policy, std::vector<std::shared_ptr<CaptionPlace>> places);
  CaptionRouter(platform::async::MainActor& mainActor, CaptionPolicy policy,
                std::vector<std::shared_ptr<CaptionPlace>> places);

  // Main actor only: the first allowed place's phrase, else "preparing captions".
  std::string preparing() const override;
  using CaptionProvider::engine;
  platform::async::Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage> sourceLanguage,
                                                     std::vector<engine::CaptionLanguage> targets,
                                                     engine::CaptionEngineKind kind) override;
  // The name of the place that made the last engine; none while a request runs or after a failure.
  std::optional<std::string> source() const override;

 private:
  platform::async::MainActor& mainActor_;
  Policy policy_;
  std::map<CaptionPlaceKind, std::shared_ptr<CaptionPlace>> places_;
  platform::Logger log_{"org.tamsel.player", "router"};
  mutable std::mutex lock_;
  std::shared_ptr<CaptionPlace> chosen_;  // under lock_
};

}  // namespace tamsel::player
