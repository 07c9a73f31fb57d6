#include "app/onboarding/views/onboarding_view.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/onboarding/views/key_step.h"
#include "app/onboarding/views/logout_step.h"
#include "app/onboarding/views/permissions_step.h"
#include "app/onboarding/views/setup_text.h"
#include "app/settings/views/pages/language_token_field.h"
#include "app/views/kit/application_icon.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/ui/accessible_graphic.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/focus_ring.h"

namespace tamsel::app::onboarding_views {

using views::TamselFont;
using views::TamselTheme;

namespace {

constexpr OnboardingStep allSteps[] = {OnboardingStep::welcome, OnboardingStep::languages, OnboardingStep::permissions,
                                       OnboardingStep::dictationKey, OnboardingStep::logout};

// The download line's caption size (a size of its own: the view's font may be set in pixels, whose
// point size reads as -1).
QFont downloadFont() { return TamselFont::ctFont(12, 400); }

void secondary(QLabel& line) { views::setTextColour(line, TamselTheme::text2().resolve(line)); }

// The common step header: the title in bold 23 pt, the subtitle below it in 13.5 pt and the
// secondary colour, wrapping as far as it needs, at most 560 pt wide.
QWidget* header(const QString& title, const QString& subtitle, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("stepHeader");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* top = setupLabel(title, 23, 700, box);
  top->setObjectName("stepTitle");
  auto* below = setupLabel(subtitle, 13.5, 400, box);
  below->setObjectName("stepSubtitle");
  below->setMaximumWidth(560);
  secondary(*below);
  column->addWidget(top);
  column->addWidget(below);
  return box;
}

// A step's dot, 6 × 6 in the middle of a 12 × 12 frame (where a screen reader places it and its
// contrast is measured): done in the ok text's green, the current one in the deep accent, one still to
// come in the secondary ink at 0.7. Each stands 3:1 from the paper, as a state mark a user reads must
// (ok's own green was 1.9:1 on the light paper, the secondary ink at 0.3 about 1.5:1).
class StepDot : public QWidget {
 public:
  enum class State { done, current, notYet };
  explicit StepDot(QWidget* parent) : QWidget(parent) {
    setObjectName("stepDot");
    setFixedSize(12, 12);
    platform::ui::markDrawnGraphic(*this);
    platform::ui::makeAccessibleGraphic(*this, name(state_));
  }
  void setState(State state) {
    if (state == state_) return;
    state_ = state;
    setAccessibleName(name(state));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor colour = TamselTheme::text2().resolve(*this);
    colour.setAlphaF(0.7);
    if (state_ == State::done) colour = TamselTheme::okText().resolve(*this);
    if (state_ == State::current) colour = TamselTheme::accentDeep().resolve(*this);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(3, 3, 6, 6));
  }

 private:
  static QString name(State state) {
    switch (state) {
      case State::done: return QStringLiteral("Done");
      case State::current: return QStringLiteral("Current step");
      default: return QStringLiteral("Not yet");
    }
  }
  State state_ = State::notYet;
};

}  // namespace

// One dot per step, 6 apart (named in the view's header, which holds it).
class ProgressDots : public QWidget {
 public:
  ProgressDots(const SetupFlow& flow, QWidget* parent) : QWidget(parent), flow_(flow) {
    setObjectName("progressDots");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for ([[maybe_unused]] OnboardingStep step : allSteps) {
      dots_.push_back(new StepDot(this));
      row->addWidget(dots_.back());
    }
    refresh();
  }
  void refresh() {
    std::size_t at = 0;
    for (OnboardingStep step : allSteps)
      dots_[at++]->setState(step < flow_.step()    ? StepDot::State::done
                            : step == flow_.step() ? StepDot::State::current
                                                   : StepDot::State::notYet);
  }

 private:
  const SetupFlow& flow_;
  std::vector<StepDot*> dots_;
};

namespace {

// The scrolled page: tells its view after each layout pass and resize (the cards are where the
// layout put them, the scroll range follows the page's size), when the view may bring the part that
// needs the user into sight.
class StepPage : public QWidget {
 public:
  StepPage(QWidget* parent, std::function<void()> laidOut) : QWidget(parent), laidOut_(std::move(laidOut)) {
    setObjectName("stepPage");
  }

 protected:
  bool event(QEvent* event) override {
    // The layout handles a request before the widget sees it: the children stand where they go.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) laidOut_();
    return handled;
  }

 private:
  std::function<void()> laidOut_;
};

}  // namespace

namespace {

// The hub client's and the converter's words as a sentence of the line: a capital, a full stop.
std::string sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

std::string buttonTitle(DownloadLine::Button button) {
  switch (button) {
    case DownloadLine::Button::retry: return "Try again";
    case DownloadLine::Button::cancel: return "Cancel";
    case DownloadLine::Button::download: return "Download";
    case DownloadLine::Button::folder: return "Use a model folder…";
    case DownloadLine::Button::settings: return "Settings → Pack and mods";
  }
  return {};
}

std::string buttonName(DownloadLine::Button button) {
  switch (button) {
    case DownloadLine::Button::retry: return "downloadRetry";
    case DownloadLine::Button::cancel: return "downloadCancel";
    case DownloadLine::Button::download: return "downloadStart";
    case DownloadLine::Button::folder: return "downloadFolder";
    case DownloadLine::Button::settings: return "downloadSettings";
  }
  return {};
}

std::optional<DownloadLine> downloadLine(const ModelStatus& status, const std::optional<FirstDownload>& download) {
  using K = ModelStatus::Kind;
  using B = DownloadLine::Button;
  using D = ModelDownloads::State::Kind;
  DownloadLine line;
  if (status.kind == K::loaded) return std::nullopt;
  // The hub's download, once begun, is what the user waits for (the model's status says only that it is missing).
  if (download) {
    const ModelDownloads::State& state = download->state;
    switch (state.kind) {
      case D::downloading:
      case D::waitingForNetwork:
        line.kind = DownloadLine::Kind::progress;
        line.text = state.kind == D::downloading ? "Downloading " + download->offer.title + " ·" : "Waiting for the network ·";
        line.fraction = std::clamp(std::isnan(state.fraction) ? 0.0 : state.fraction, 0.0, 1.0);
        line.percent = static_cast<int>(line.fraction * 100);
        line.buttons = {B::cancel};
        return line;
      case D::preparing:
        line.text = "Making a pack of " + download->offer.title + "…";
        return line;
      case D::failed:
        line.kind = DownloadLine::Kind::error;
        line.text = sentence(state.text);
        line.buttons = {B::download, B::folder, B::settings};
        return line;
      case D::notDownloaded:
        if (!state.cancelled) break;
        // The user's own stop is no failure: said plainly, with the ways on.
        line.kind = DownloadLine::Kind::notice;
        line.text = "Download cancelled: it resumes where it stopped.";
        line.buttons = {B::download, B::folder, B::settings};
        return line;
      case D::downloaded: break;
    }
  }
  switch (status.kind) {
    case K::loaded: return std::nullopt;
    case K::error:
      line.kind = DownloadLine::Kind::error;
      if (status.missing()) {
        line.text = std::string(RuntimeModelState::missingText) + ".";
        line.buttons = download ? std::vector{B::download, B::folder, B::settings} : std::vector{B::settings};
      } else {
        line.text = "The model didn’t load";
        line.buttons = {B::retry};
      }
      return line;
    // Each stage by its name: the download and the pack's making are said above.
    case K::notLoaded:
    case K::loading:
      line.text = "Loading dictation model";
      return line;
    case K::warmingUp:
      line.text = "Warming up dictation model";
      return line;
    case K::downloading:
    case K::waitingForNetwork:
      line.kind = DownloadLine::Kind::progress;
      line.text = status.kind == K::downloading ? "Downloading dictation model ·" : "waiting for the network ·";
      if (status.totalBytes > 0)
        line.fraction = std::min(1.0, static_cast<double>(status.downloadedBytes) / static_cast<double>(status.totalBytes));
      line.percent = static_cast<int>(line.fraction * 100);
      return line;
  }
  return std::nullopt;
}

OnboardingView::OnboardingView(AppState& appState, std::function<void()> onFinish, OnboardingStep step,
                               Surroundings surroundings, QWidget* parent)
    : QWidget(parent), state_(appState), onFinish_(std::move(onFinish)), s_(std::move(surroundings)), contentStep_(step) {
  setObjectName("onboarding");
  setMinimumWidth(680);
  setAutoFillBackground(true);
  flow_ = std::make_unique<SetupFlow>(state_, step,
                                      SetupFlow::Hooks{.finish = [this] { onFinish_(); },
                                                       .openMainWindow = s_.openMainWindow,
                                                       .textLog = s_.textLog,
                                                       .logOut = [this] { logOut(); },
                                                       .setHearing = s_.setHearing,
                                                       .changed = [this] { refresh(); },
                                                       .later = [clock = s_.clock, main = s_.main](std::chrono::milliseconds delay,
                                                                                                   std::function<void()> work) {
                                                         if (clock == nullptr) return;
                                                         clock->wakeAt(clock->now() + delay, [main, work = std::move(work)]() mutable {
                                                           main.post(std::move(work));
                                                         });
                                                       },
                                                       .modifierFlags = s_.modifierFlags,
                                                       .entered = [this](OnboardingStep entered) {
                                                         if (entered != OnboardingStep::logout) return;
                                                         launchAtLogin();
                                                         if (!state_.inputMethod().needsLogout() && s_.clock != nullptr)
                                                           s_.clock->wakeAt(s_.clock->now() + std::chrono::milliseconds(350),
                                                                            [this, alive = alive_, main = s_.main] {
                                                                              main.post([this, alive] {
                                                                                if (*alive && logoutStep_) logoutStep_->focusTryField();
                                                                              });
                                                                            });
                                                       }});
  if (s_.inputMethod && s_.relaunch && s_.clock) {
    enabler_ = std::make_unique<InputMethodEnabler>(InputMethodEnabler::Services{
        .main = s_.main,
        .clock = *s_.clock,
        .inputMethod = *s_.inputMethod,
        .relaunch = *s_.relaunch,
        .standard = state_.standardStore(),
        .wallNow = [] { return std::chrono::system_clock::now(); },
        .bootedAt = systemBootTime,
        .textLog = s_.textLog,
        .openMainWindow = s_.openMainWindow,
        .onPermissionsStep = [this] { return flow_->step() == OnboardingStep::permissions; },
        .changed = [this] {
          if (permissions_ != nullptr) permissions_->rebuild();
          refresh();
        }});
    flow_->setInputMethod(enabler_.get());
  }
  // The deep accent tints the buttons and links.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Highlight, TamselTheme::accentDeep().resolve(*this));
  palette.setColor(QPalette::Link, TamselTheme::accentDeep().resolve(*this));
  setPalette(palette);
  // One typeface on every step: what sets no font of its own (the rows' buttons, the links, the
  // language field) draws in the application's, at the body size.
  setFont(TamselFont::ctFont(13, 400));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  stepArea_ = new QWidget(this);
  stepArea_->setObjectName("stepArea");
  stepArea_->setMinimumHeight(380);
  auto* areaLayout = new QVBoxLayout(stepArea_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  areaLayout->setSpacing(0);
  // A step taller than the window scrolls rather than squeezing its wrapped texts.
  scroll_ = new QScrollArea(stepArea_);
  scroll_->setObjectName("stepScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // It takes the keyboard to scroll the step, and only while the step is taller than the area: a
  // stop that scrolls nothing is none. Tab shows it with the ring the controls draw.
  platform::ui::showFocusRingOn(*scroll_, 0);
  scroll_->setFocusPolicy(Qt::NoFocus);
  QObject::connect(scroll_->verticalScrollBar(), &QAbstractSlider::rangeChanged, this,
                   [this](int, int maximum) { scroll_->setFocusPolicy(maximum > 0 ? Qt::StrongFocus : Qt::NoFocus); });
  auto* holder = new StepPage(scroll_, [this] { revealWanted(); });
  auto* pageLayout = new QVBoxLayout(holder);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);
  // The download line's row is the page's first, above the step's title: it scrolls with the page,
  // so no part of the page is ever cut beside it. It keeps its height while the line is away, so a
  // step's title does not jump when the model comes or fails.
  downloadRow_ = new QWidget(holder);
  downloadRow_->setObjectName("downloadRow");
  {
    // As tall as its tallest face, the error's with its button (measured in the row, with its style).
    QPushButton probe("Try again", downloadRow_);
    probe.setFont(downloadFont());
    probe.ensurePolished();
    downloadRow_->setMinimumHeight(14 + std::max(probe.sizeHint().height(), QFontMetrics(downloadFont()).height()));
  }
  auto* downloadLayout = new QHBoxLayout(downloadRow_);
  downloadLayout->setContentsMargins(16, 14, 16, 0);
  downloadLayout->addStretch(1);
  pageLayout->addWidget(downloadRow_);
  stepLayout_ = new QVBoxLayout;
  // 12 above the footer's divider: with the permissions step's spacing, its three cards fit a fresh
  // 560-point window.
  stepLayout_->setContentsMargins(40, topPadding, 40, 12);
  pageLayout->addLayout(stepLayout_, 1);
  scroll_->setWidget(holder);
  // The user's own scrolling (wheel, bar, keys) ends the keeping in sight.
  QObject::connect(scroll_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) { reveal_ = nullptr; });
  areaLayout->addWidget(scroll_);
  column->addWidget(stepArea_, 1);
  // The control the focus comes to is scrolled into sight, whichever way it came (Tab from the
  // footer, Shift+Tab, a click): the scroll area itself sees only the Tabs inside it. It ends the
  // keeping in sight of a card elsewhere.
  qApp->installEventFilter(this);  // removed with the view
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    QWidget* page = scroll_->widget();
    if (now == nullptr || page == nullptr || !page->isAncestorOf(now)) return;
    if (reveal_ && reveal_ != now && !reveal_->isAncestorOf(now)) reveal_ = nullptr;
    scroll_->ensureWidgetVisible(now, 0, 12);
  });

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName("footerDivider");
  column->addWidget(divider);

  auto* footer = new QWidget(this);
  footer->setObjectName("footer");
  // Three columns: Back at the leading edge, the dots in the footer's middle whatever the buttons'
  // widths, the primary button (and "Back to Tamsel") at the trailing edge.
  auto* row = footerRow_ = new QGridLayout(footer);
  row->setContentsMargins(24, 14, 24, 14);
  row->setHorizontalSpacing(12);
  row->setColumnStretch(0, 1);
  row->setColumnStretch(2, 1);
  back_ = new QPushButton("Back", footer);
  back_->setObjectName("back");
  back_->setFont(TamselFont::ctFont(15, 400));  // the same size as the primary button beside it
  QSizePolicy keep = back_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  back_->setSizePolicy(keep);
  QObject::connect(back_, &QPushButton::clicked, this, [this] { flow_->go(-1); });
  dots_ = new ProgressDots(*flow_, footer);
  backToTamsel_ = new QPushButton("Back to Tamsel", footer);
  backToTamsel_->setObjectName("backToTamsel");
  backToTamsel_->setFlat(true);
  QObject::connect(backToTamsel_, &QPushButton::clicked, this, [this] { onFinish_(); });
  primary_ = new QPushButton(footer);
  primary_->setObjectName("primary");
  primary_->setFont(TamselFont::ctFont(15, 600));
  QObject::connect(primary_, &QPushButton::clicked, this, [this] { flow_->go(1); });
  row->addWidget(back_, 0, 0, Qt::AlignLeading | Qt::AlignVCenter);
  row->addWidget(dots_, 0, 1, Qt::AlignCenter);
  auto* trailing = new QHBoxLayout;
  trailing->setSpacing(12);
  trailing->addStretch(1);
  trailing->addWidget(backToTamsel_);
  trailing->addWidget(primary_);
  row->addLayout(trailing, 0, 2);
  footerTrailing_ = trailing;
  column->addWidget(footer);

  if (s_.downloads) downloads_ = s_.downloads(state_);
  if (downloads_ != nullptr) downloadsObserver_ = downloads_->changes().observe([this](ModelDownloads::Field) { refreshDownloadLine(); });
  observer_ = state_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::modelStatus) refreshDownloadLine();
    if (field == AppStateField::onboardingCompleted) refresh();
  });
  rebuildContent();
  refresh();
}

OnboardingView::~OnboardingView() {
  *alive_ = false;
  if (copiedReset_) copiedReset_->cancel();
  state_.changes().remove(observer_);
  if (downloads_ != nullptr) downloads_->changes().remove(downloadsObserver_);
  flow_->removed();
  permissions_ = nullptr;
  keyStep_ = nullptr;
  if (enabler_) enabler_->stop();
}

void OnboardingView::launchAtLogin() {
  if (s_.loginItem == nullptr || s_.loginItem->status() == LoginItem::Status::enabled) return;
  const auto registered = s_.loginItem->registerItem();
  if (!s_.textLog) return;
  s_.textLog(registered ? std::string("ONBOARDING: launch at login on, for the logout step")
                        : "ONBOARDING: launch at login failed: " + registered.error());
}

void OnboardingView::logOut() {
  if (!s_.askToLogOut) return;
  // The session manager may take its time: asked from the pool, answered here. Each request applies
  // its own answer.
  platform::async::Executor::pool().post([ask = s_.askToLogOut, log = s_.textLog, main = s_.main, alive = alive_, this] {
    auto asked = ask();
    if (log) log(asked ? std::string("ONBOARDING: log out: session manager asked")
                       : "ONBOARDING: log out: session manager refused: " + asked.error());
    main.post([this, alive, failed = !asked.has_value()] {
      if (!*alive) return;
      logOutFailed_ = failed;
      if (logoutStep_) {
        logoutStep_->setLogOutFailed(failed);
        // The answer stands at the card's foot, below the fold on a small window: the card comes into
        // sight whole.
        if (failed) reveal(logoutStep_->logOutCardWidget());
      }
      if (permissions_) permissions_->rebuild();
    });
  });
}

void OnboardingView::copyDiagnostics() {
  QApplication::clipboard()->setText(qt(s_.report->setupReport(state_)));
  if (s_.textLog) s_.textLog("ONBOARDING: diagnostics copied on step " + std::string(name(flow_->step())));
  diagnosticsCopied_ = true;
  if (permissions_ != nullptr) permissions_->rebuild();
  if (copiedReset_) copiedReset_->cancel();
  if (s_.clock == nullptr) return;
  copiedReset_ = platform::async::spawn(s_.main, [this, &clock = *s_.clock]() -> platform::async::Async<void> {
    if (!co_await platform::async::sleep(std::chrono::seconds(2), clock) || platform::async::isCancelled()) co_return;
    diagnosticsCopied_ = false;
    if (permissions_ != nullptr) permissions_->rebuild();
  });
}

void OnboardingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeFooterColumns();
}

void OnboardingView::placeFooterColumns() {
  footerTrailing_->invalidate();  // "Back to Tamsel" may have just shown
  const int leading = back_->sizeHint().width();
  const int trailing = footerTrailing_->sizeHint().width();
  const QMargins margins = footerRow_->contentsMargins();
  const int fixed = margins.left() + margins.right() + 2 * footerRow_->horizontalSpacing() + dots_->width();
  // Both sides as wide as the wider one, so the dots keep the middle, where the width holds that;
  // else each side its own, since two sides as wide as "Back to Tamsel" with the main button beside it
  // squeeze the buttons below their texts in the narrowest window.
  const int side = std::max(leading, trailing);
  const bool even = fixed + 2 * side <= std::max(width(), minimumWidth());
  footerRow_->setColumnMinimumWidth(0, even ? side : leading);
  footerRow_->setColumnMinimumWidth(2, even ? side : trailing);
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  flow_->shown();
}

void OnboardingView::refresh() {
  if (contentStep_ != flow_->step()) rebuildContent();
  if (keyStep_ != nullptr) keyStep_->follow();
  const bool onWelcome = flow_->step() == OnboardingStep::welcome;
  // Keeps its place in the row on the welcome (the dots do not move), unseen and disabled.
  back_->setEnabled(!onWelcome);
  back_->setVisible(!onWelcome);
  backToTamsel_->setVisible(state_.onboardingCompleted());
  primary_->setText(qt(flow_->primaryLabel()));
  primary_->setEnabled(flow_->primaryEnabled());
  // One default button, an enabled one: while Continue waits, the row's action ("Turn on Tamsel Input") is it.
  primary_->setDefault(flow_->primaryEnabled());
  placeFooterColumns();
  dots_->refresh();
  refreshDownloadLine();
}

QWidget* OnboardingView::content(OnboardingStep step) {
  auto* page = new QWidget(stepLayout_->parentWidget());
  page->setObjectName(QString("step_") + qt(name(step)));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  switch (step) {
    case OnboardingStep::welcome: {
      column->setSpacing(14);
      column->addStretch(1);
      auto* icon = new QLabel(page);
      icon->setObjectName("welcomeIcon");
      icon->setPixmap(views::applicationIcon().pixmap(92, 92));
      icon->setFixedSize(92, 92);
      auto* shadow = new QGraphicsDropShadowEffect(icon);
      QColor deep = TamselTheme::accentDeep().resolve(*this);
      deep.setAlphaF(0.35f);
      shadow->setColor(deep);
      shadow->setBlurRadius(14);
      shadow->setOffset(0, 6);
      icon->setGraphicsEffect(shadow);
      auto* title = setupLabel("Let's get you set up", 28, 700, page);
      title->setObjectName("welcomeTitle");
      title->setAlignment(Qt::AlignHCenter);
      auto* line = setupLabel("Tamsel just needs a couple of permissions to operate.", 15, 400, page);
      line->setObjectName("welcomeLine");
      line->setAlignment(Qt::AlignHCenter);
      line->setFixedWidth(400);  // its lines at the full 400 points, not at its one-line hint
      secondary(*line);
      column->addWidget(icon, 0, Qt::AlignHCenter);
      column->addWidget(title, 0, Qt::AlignHCenter);
      column->addWidget(line, 0, Qt::AlignHCenter);
      column->addSpacing(24);
      column->addStretch(1);
      break;
    }
    case OnboardingStep::languages:
      column->setSpacing(18);
      column->addWidget(header("What languages do you speak most?",
                               "Tamsel will let you speak in any language it recognizes, but those will be prioritized "
                               "when it tries to guess what you're speaking.\n\nYou can always change those later in Settings.",
                               page));
      column->addWidget(new settings_pages::LanguageTokenField(state_, true, page));
      column->addStretch(1);
      break;
    case OnboardingStep::permissions:
      // Tighter than the other steps, so that the three cards fit a fresh window without scrolling.
      column->setSpacing(10);
      column->addWidget(header("Allow the microphone, Accessibility and Tamsel Input", "Tamsel needs all three to take dictation.", page));
      permissions_ = new PermissionsStep(state_,
                                         {.main = s_.main,
                                          .openURL = s_.openURL,
                                          .textLog = s_.textLog,
                                          .inputMethod = enabler_.get(),
                                          .clock = s_.clock,
                                          .logOut = [this] {
                                            launchAtLogin();
                                            logOut();
                                          },
                                          .logOutFailed = [this] { return logOutFailed_; },
                                          .website = s_.website,
                                          .copyDiagnostics = s_.report ? std::function<void()>([this] { copyDiagnostics(); })
                                                                       : std::function<void()>(),
                                          .diagnosticsCopied = [this] { return diagnosticsCopied_; },
                                          .reveal = [this](QWidget* pending) { reveal(pending); }},
                                         page);
      column->addWidget(permissions_);
      column->addStretch(1);
      break;
    case OnboardingStep::dictationKey:
      column->setSpacing(18);
      column->addWidget(header("Hold the key you want to dictate with", "Any yellow key works. Hold it until it fills, then let go.", page));
      keyStep_ = new KeyStep(state_, *flow_, page);
      column->addWidget(keyStep_);
      column->addStretch(1);
      break;
    case OnboardingStep::logout: {
      const bool logout = state_.inputMethod().needsLogout();
      column->setSpacing(18);
      column->addWidget(logout ? header("Log out to finish",
                                        "Linux gives a new input method only to apps that start after you log in. Until you log "
                                        "out and back in, Tamsel can't type into any app.",
                                        page)
                               : header("Tamsel types everywhere now",
                                        "Tamsel is an input method of your desktop. Your words go straight into the field, in every app.",
                                        page));
      logoutStep_ = new LogoutStep(state_, logout, logOutFailed_, page);
      if (logOutFailed_) reveal(logoutStep_->logOutCardWidget());
      column->addWidget(logoutStep_);
      if (logoutStep_->tryField() != nullptr && s_.tryFieldBuilt) s_.tryFieldBuilt(*logoutStep_->tryField());
      column->addStretch(1);
      break;
    }
  }
  return page;
}

void OnboardingView::rebuildContent() {
  if (content_ != nullptr) {
    stepLayout_->removeWidget(content_);
    content_->hide();
    content_->setObjectName(QString());
    content_->deleteLater();
  }
  permissions_ = nullptr;
  keyStep_ = nullptr;
  logoutStep_ = nullptr;
  // A new step starts at its top, unless it asks for a part of its own.
  reveal_ = nullptr;
  scroll_->verticalScrollBar()->setValue(0);
  contentStep_ = flow_->step();
  content_ = content(contentStep_);
  stepLayout_->addWidget(content_);
  placeDownloadRow();
  orderTabs();
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) orderTabs();
  }
  return QWidget::eventFilter(watched, event);
}

void OnboardingView::orderTabs() {
  // As the page reads: the step's scroll area, the download line's buttons (the page's first row),
  // the step's controls (new widgets, which Qt puts last in the chain), then Back, "Back to Tamsel"
  // and the main button. Only widgets of this window: a combo box's list is a popup window of its
  // own, which Qt refuses in the chain (and then keeps none of the order).
  QWidget* previous = scroll_;
  const auto follow = [this, &previous](QWidget* widget) {
    if (widget->window() != window()) return;
    QWidget::setTabOrder(previous, widget);
    previous = widget;
  };
  for (QWidget* part : {downloadRow_, content_})
    for (QWidget* widget : part->findChildren<QWidget*>())
      if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr) follow(widget);
  for (QWidget* button : {back_, backToTamsel_, primary_}) follow(button);
}

void OnboardingView::refreshDownloadLine() {
  if (download_ != nullptr) {
    // Gone from the tree at once (a later find sees only the new line); deleted after this event.
    download_->hide();
    download_->setObjectName(QString());
    download_->deleteLater();
    download_ = nullptr;
  }
  auto line = downloadLine(state_.modelStatus(), firstDownload());
  // The welcome keeps to itself, but for a download that runs: the user sees it has begun.
  if (!line || (flow_->step() == OnboardingStep::welcome && !downloadRuns())) return placeDownloadRow();
  download_ = new QWidget(downloadRow_);
  download_->setObjectName("downloadStatus");
  // A failure with its ways out takes the row's width: its words wrap over the buttons' own row.
  const bool stacked =
      (line->kind == DownloadLine::Kind::error || line->kind == DownloadLine::Kind::notice) && line->buttons.size() > 1;
  auto* column = new QVBoxLayout(download_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  const QFont caption = downloadFont();
  auto* text = new QLabel(qt(line->text), download_);
  text->setObjectName("downloadText");
  text->setFont(caption);
  views::setTextColour(*text, line->kind == DownloadLine::Kind::error ? TamselTheme::danger().resolve(*this)
                                                                              : TamselTheme::text2().resolve(*this));
  if (stacked) {
    text->setWordWrap(true);
    column->addWidget(text);
    row->addStretch(1);
  } else {
    row->addWidget(text);
  }
  if (line->kind == DownloadLine::Kind::progress) {
    auto* bar = new QProgressBar(download_);
    bar->setObjectName("downloadBar");
    bar->setFixedSize(60, 6);
    bar->setTextVisible(false);
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(line->fraction * 1000));
    auto* percent = new QLabel(QString::number(line->percent) + "%", download_);
    percent->setObjectName("downloadPercent");
    percent->setFont(caption);
    percent->setPalette(text->palette());
    row->addWidget(bar);
    row->addWidget(percent);
  } else if (line->kind == DownloadLine::Kind::spinner) {
    auto* spinner = new QProgressBar(download_);
    spinner->setObjectName("downloadSpinner");
    spinner->setFixedSize(16, 6);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    row->addWidget(spinner);
  }
  for (const DownloadLine::Button button : line->buttons) {
    auto* push = new QPushButton(qt(buttonTitle(button)), download_);
    push->setObjectName(qt(buttonName(button)));
    push->setFont(caption);
    QObject::connect(push, &QPushButton::clicked, this, [this, button] { press(button); });
    row->addWidget(push, 0, Qt::AlignVCenter);
  }
  column->addLayout(row);
  downloadRow_->layout()->addWidget(download_);
  if (stacked) static_cast<QHBoxLayout*>(downloadRow_->layout())->setStretchFactor(download_, 1);
  placeDownloadRow();
}

bool OnboardingView::downloadRuns() const {
  using D = ModelDownloads::State::Kind;
  const auto first = firstDownload();
  return first && (first->state.kind == D::downloading || first->state.kind == D::waitingForNetwork || first->state.kind == D::preparing);
}

std::optional<FirstDownload> OnboardingView::firstDownload() const {
  if (downloads_ == nullptr || !s_.chosenModel) return std::nullopt;
  const std::string repo = s_.chosenModel();
  for (const auto& offer : ModelDownloads::offers())
    if (offer.repo == repo) return FirstDownload{offer, downloads_->state(repo)};
  return std::nullopt;
}

void OnboardingView::press(DownloadLine::Button button) {
  switch (button) {
    case DownloadLine::Button::retry: state_.loadModelAtStartup(); break;
    case DownloadLine::Button::cancel:
      if (downloads_ != nullptr) downloads_->cancel();
      break;
    case DownloadLine::Button::download:
      if (auto first = firstDownload()) downloads_->download(first->offer.repo);
      break;
    case DownloadLine::Button::folder:
      if (!s_.chooseFolder || downloads_ == nullptr) break;
      if (auto folder = s_.chooseFolder()) downloads_->useFolder(*folder);
      break;
    case DownloadLine::Button::settings: state_.openSetting(std::string(modelDownloadItem)); break;
  }
}

void OnboardingView::placeDownloadRow() {
  // The welcome sits in the middle of the whole area; every other step starts 44 below its top.
  const bool welcome = flow_->step() == OnboardingStep::welcome;
  downloadRow_->setVisible(!welcome || download_ != nullptr);
  QMargins margins = stepLayout_->contentsMargins();
  margins.setTop(welcome ? topPadding : std::max(8, topPadding - downloadRow_->height()));
  stepLayout_->setContentsMargins(margins);
}

void OnboardingView::reveal(QWidget* part) {
  reveal_ = part;
  revealWanted();
}

void OnboardingView::revealWanted() {
  // A card just drawn is shown after the layout pass that places it: visible to the page is enough.
  if (!reveal_ || scroll_ == nullptr || !reveal_->isVisibleTo(scroll_->widget())) return;
  // Whole when it fits the page's height, else its top; the margin keeps it off the edges.
  scroll_->ensureWidgetVisible(reveal_, 0, 12);
}

std::function<QWidget*(AppState&, const SetupRequest&, std::function<void()>)> setupViewBuilder(
    OnboardingView::Surroundings surroundings) {
  return [surroundings](AppState& state, const SetupRequest& request, std::function<void()> finish) -> QWidget* {
    return new OnboardingView(state, std::move(finish), request.initialStep, surroundings);
  };
}

}  // namespace tamsel::app::onboarding_views
