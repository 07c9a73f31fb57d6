#pragma once
// OnboardingView: the setup, shown in the main window's setup slot while the state holds a request.
// Top to bottom: the step area (on every step but the welcome, a row holding the model download
// line at its trailing end, then the current step's content, scrolling below that row) and the
// footer (Back, the progress dots in its middle, "Back to Tamsel" once setup was completed before,
// and the primary button). Every step draws in the application's typeface. The flow behind it is
// SetupFlow; each request gets a fresh view. Main thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/onboarding/login_item.h"
#include "app/onboarding/onboarding_step.h"
#include "app/onboarding/setup_report.h"
#include "app/onboarding/views/input_method_enabler.h"
#include "app/onboarding/views/setup_flow.h"
#include "app/settings/views/pages/system_settings.h"
#include "platform/async/executor.h"
#include "app/settings/model_downloads.h"
#include "app/state/model_status.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::onboarding_views {

class ProgressDots;  // the footer's dots, a step's state each

// The download line's texts for a model status and the first start's download from the model hub
// (the default model's offer and its state, when the settings' downloads are there): none when the
// model is loaded. The fraction is downloaded ÷ total (at most 1; 0 without a positive total), the
// percentage it truncated. The download shows while it runs ("Cancel"); a failure's words, and a
// model not downloaded yet, come with the ways to one: "Download" (again, resuming), "Use a model
// folder…" and "Settings → Pack and mods".
struct DownloadLine {
  enum class Kind { progress, spinner, error, notice };  // notice: words alone, not an error
  enum class Button { retry, cancel, download, folder, settings };
  Kind kind = Kind::spinner;
  std::string text;
  double fraction = 0;
  int percent = 0;
  std::vector<Button> buttons{};
};
struct FirstDownload {
  ModelDownloads::Offer offer;
  ModelDownloads::State state;
};
std::optional<DownloadLine> downloadLine(const ModelStatus& status, const std::optional<FirstDownload>& download = std::nullopt);
// A button's label and object name ("downloadRetry", "downloadCancel", "downloadStart", "downloadFolder",
// "downloadSettings").
std::string buttonTitle(DownloadLine::Button button);
std::string buttonName(DownloadLine::Button button);

class OnboardingView : public QWidget {
 public:
  struct Surroundings {
    std::function<void(std::string_view)> openMainWindow;
    std::function<void(std::string_view)> textLog;
    // Asks the session to log out (blocking: run off the main thread); an error's text when refused.
    std::function<std::expected<void, std::string>()> askToLogOut;
    // Launch at login, turned on when the last step is entered; none: left alone.
    LoginItem* loginItem = nullptr;
    // The key step listens (the coordinator's practice sink).
    std::function<void(bool)> setHearing;
    // Where the permission requests run, and what opens the desktop's settings pages.
    platform::async::Executor main;
    settings_pages::SystemSettings::Opener openURL;
    // The input method's enabling: the client, the relaunch and the watch's clock; without all
    // three the permissions step has no input-method row.
    SetupInputMethod* inputMethod = nullptr;
    AppRelaunch* relaunch = nullptr;
    platform::Clock* clock = nullptr;
    // The product's web address (the reinstall hint).
    std::string website;
    // What "Copy diagnostics" puts on the clipboard; none: no link.
    SetupReport* report = nullptr;
    // The keyboard's modifier flags now (the key step's pick); none: no key is recognised.
    std::function<std::uint64_t()> modifierFlags;
    // Called with the last step's try-it field once it is built (the simulated desktop bridges it
    // to a field of its own, as it does the Scratchpad).
    std::function<void(QPlainTextEdit&)> tryFieldBuilt;
    // The models from the model hub (those of Settings → Pack and mods): the first start's download runs there and
    // the download line shows it; none: the line shows the model's status alone.
    std::function<ModelDownloads*(AppState&)> downloads;
    // The hub repository of the model the user chose (the default one unless another was chosen).
    std::function<std::string()> chosenModel;
    // The folder chooser of "Use a model folder…": the folder, or none when the user cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseFolder;
  };

  OnboardingView(AppState& appState, std::function<void()> onFinish, OnboardingStep step, Surroundings surroundings,
                 QWidget* parent = nullptr);
  ~OnboardingView() override;

  SetupFlow& flow() { return *flow_; }
  bool logOutFailed() const { return logOutFailed_; }
  // The last step's launch at login: registered unless it is already enabled (logged either way it goes).
  void launchAtLogin();
  // Asks the session manager off the main thread; its answer sets logOutFailed.
  void logOut();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A step that rebuilt its rows (permissions as they are granted) or a download line that came put
  // them after the footer: every Tab or Shift+Tab in this window orders the chain again before Qt
  // moves the focus, the first one too (which the window, not this view, handles).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The footer's columns: Back's and the trailing buttons', as even as the width allows.
  void placeFooterColumns();
  // The Tab chain: the step's controls in order, then the footer's buttons.
  void orderTabs();
  void refresh();
  void rebuildContent();
  void refreshDownloadLine();
  void press(DownloadLine::Button button);
  std::optional<FirstDownload> firstDownload() const;
  // Whether the chosen model's download (or the making of its pack) runs now.
  bool downloadRuns() const;
  void placeDownloadRow();
  // Keeps `part` of the page in sight (scrolled to) after each layout pass, until the user scrolls or
  // another part is asked for.
  void reveal(QWidget* part);
  void revealWanted();
  // Puts the setup report on the clipboard; "Copied" for 2 s.
  void copyDiagnostics();
  QWidget* content(OnboardingStep step);

  AppState& state_;
  std::function<void()> onFinish_;
  Surroundings s_;
  std::unique_ptr<InputMethodEnabler> enabler_;
  std::unique_ptr<SetupFlow> flow_;
  QWidget* stepArea_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* stepLayout_ = nullptr;
  QWidget* content_ = nullptr;
  class PermissionsStep* permissions_ = nullptr;
  class KeyStep* keyStep_ = nullptr;
  class LogoutStep* logoutStep_ = nullptr;
  bool logOutFailed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  OnboardingStep contentStep_;
  // A step's content starts 44 below the area's top (the download row's height included).
  static constexpr int topPadding = 44;
  QWidget* downloadRow_ = nullptr;
  QPointer<QWidget> reveal_;
  QWidget* download_ = nullptr;
  QPushButton* back_ = nullptr;
  ProgressDots* dots_ = nullptr;
  QGridLayout* footerRow_ = nullptr;
  QHBoxLayout* footerTrailing_ = nullptr;
  QPushButton* backToTamsel_ = nullptr;
  QPushButton* primary_ = nullptr;
  std::uint64_t observer_ = 0;
  ModelDownloads* downloads_ = nullptr;
  std::uint64_t downloadsObserver_ = 0;
  bool diagnosticsCopied_ = false;
  std::optional<platform::async::Task<void>> copiedReset_;
};

// What the main window's setup slot builds for each request.
std::function<QWidget*(AppState&, const SetupRequest&, std::function<void()>)> setupViewBuilder(
    OnboardingView::Surroundings surroundings);



}  // namespace tamsel::app::onboarding_views
