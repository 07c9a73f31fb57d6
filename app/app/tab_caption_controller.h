#pragma once
// The application's owner of the browser-tab caption server. Started (behind the developer switch,
// tab_captions_switch.h), it waits until the speech engine can serve captions, polling every 2 s,
// then creates the server once from the stored settings ("player.tab.settings") and the extension
// trust, starts it, stores every settings change the extension asks for, and every 300 s, while a
// connection is open, refreshes the authorised-key list and re-checks the open connections.
//
// Main thread: every member, every callback it sets and the waits, which are wakes of the clock
// handed over to the main queue. The engine's hooks answer from whatever thread they like.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "tab-captions/tab_caption_server.h"

namespace tamsel::app::settings_pages {
class ExtensionTrust;
}

namespace tamsel::app {

inline constexpr std::string_view tabSettingsKey = "player.tab.settings";

class TabCaptionController {
 public:
  static constexpr std::chrono::seconds pollInterval{2};
  static constexpr std::chrono::seconds revalidateInterval{300};

  // What the controller needs of the speech engine.
  struct Engine {
    // Puts the live-caption service in place (sharing the dictation model's weights, published in the
    // engine's live-caption slot) once any pack swap has settled; false while the engine cannot serve
    // captions yet.
    std::function<void(std::function<void(bool ready)>)> prepareCaptions;
    // The live sessions' resolver: the service in the live-caption slot, or an error without one.
    tab_captions::InferenceServiceLiveSession::Resolver resolveLive;
    tab_captions::TabCaptionServer::Loader<engine::OfflineASR> loadASR;
  };
  // The extension trust's authorised-key list, as far as the controller uses it; each answers once,
  // from any thread.
  struct KeyList {
    std::function<void(std::function<void()> done)> refresh;
    std::function<void(std::function<void(std::set<platform::P256PublicKeyBytes>)> done)> current;
  };

  // Without `trust` the server is still made and started, and stays failed for want of it.
  TabCaptionController(std::shared_ptr<platform::UserDefaults> standard, platform::MainQueue& main,
                       platform::Clock& clock, Engine engine, std::optional<tab_captions::TabTrust> trust,
                       std::optional<KeyList> keys, tab_captions::TabLog::Sink log = {},
                       tab_captions::TabCaptionServer::Configuration base = {});
  ~TabCaptionController();

  // Once: starts waiting for the engine; nothing while a server exists or a start-up is running.
  void start();
  const std::shared_ptr<tab_captions::TabCaptionServer>& server() const { return server_; }

  // The stored settings, or none when the key is absent or its data is no TabConfig.
  static std::optional<tab_captions::TabConfig> storedSettings(const platform::UserDefaults& standard);

 private:
  void waitForEngine();
  void create();
  void revalidateLater();
  void revalidate();
  void after(std::chrono::seconds delay, std::function<void(TabCaptionController&)> work);

  std::shared_ptr<platform::UserDefaults> standard_;
  platform::MainQueue& main_;
  platform::Clock& clock_;
  Engine engine_;
  std::optional<tab_captions::TabTrust> trust_;
  std::optional<KeyList> keys_;
  tab_captions::TabLog::Sink logSink_;
  tab_captions::TabLog log_;
  tab_captions::TabCaptionServer::Configuration base_;
  std::shared_ptr<tab_captions::TabCaptionServer> server_;
  bool starting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the clock's wakes outlive nothing
};

// The extension trust as the caption server sees it: its device signer, and its list's verdict on a key.
tab_captions::TabTrust extensionTabTrust(const settings_pages::ExtensionTrust& trust);
// Its list's refresh and current set, for the controller's re-checks.
TabCaptionController::KeyList extensionKeyList(const settings_pages::ExtensionTrust& trust);

// The controller's engine: the runtime's speech engine, its live-caption slot and its shared
// whole-clip recogniser.
TabCaptionController::Engine runtimeTabCaptionEngine(platform::MainQueue& main);

}  // namespace tamsel::app
