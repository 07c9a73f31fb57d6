#include "player/screen/cast_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/screen_points.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/chrome/player_cast_label.h"
#include "player/screen/screen_sheet.h"

namespace tamsel::player::screen {

namespace {

using chrome::AirPlayConsentMode;

QLabel* headline(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPointSizeF(platform::ui::qtPoints(13));
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

}  // namespace

CastControls::CastControls(QWidget& screen, std::shared_ptr<PlayerModel> model,
                                 chrome::VideoAirPlayView::After after, std::function<bool()> compact,
                                 std::function<void()> changed)
    : screen_(screen), model_(std::move(model)), after_(std::move(after)), compact_(std::move(compact)),
      changed_(std::move(changed)) {
  // A session already under way when the screen appears gets its sheet.
  setPresented(model_->videoAirPlaySession() != nullptr);
}

CastControls::~CastControls() {
  // The sheets are the screen's children and go with it; none reports back into these controls.
  for (ScreenSheet* sheet : {consentSheet_.data(), airPlaySheet_.data(), alert_.data()})
    if (sheet) delete sheet;
}

QWidget* CastControls::consentSheet() const { return consentSheet_; }
QWidget* CastControls::airPlaySheet() const { return airPlaySheet_; }
QWidget* CastControls::alert() const { return alert_; }

QToolButton* CastControls::makeButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName("videoAirPlayButton");
  button->setToolTip(QObject::tr("Play video and audio on a receiver on your network"));
  button->setMinimumSize(44, 44);
  button->setAutoRaise(true);  // the transport's other buttons draw no face either
  auto* row = new QHBoxLayout(button);
  row->addWidget(new chrome::PlayerAirPlayLabel(false, false, button), 0, Qt::AlignCenter);
  QObject::connect(button, &QToolButton::clicked, button, [this] { askVideoAirPlay(); });
  buttons_.emplace_back(button);
  updateButtons();
  return button;
}

void CastControls::updateButtons() {
  const bool preparing = model_->videoAirPlayPreparing();
  const bool small = compact_ && compact_();
  std::erase_if(buttons_, [](const QPointer<QToolButton>& button) { return !button; });
  for (QToolButton* button : buttons_) {
    button->setEnabled(!preparing && !model_->videoAirPlaySession());
    button->setAccessibleName(preparing ? QObject::tr("Preparing to Cast") : QObject::tr("Cast"));
    button->layout()->setContentsMargins(small ? 0 : 8, 0, small ? 0 : 8, 0);
    auto* label = button->findChild<chrome::PlayerAirPlayLabel*>();
    label->setPreparing(preparing);
    label->setIconOnly(small);
    // Measured after the word is shown or hidden: a cached hint gave the button the icon's width
    // alone and cut "Cast" to its first letters.
    label->layout()->activate();
    button->layout()->invalidate();
    button->setMinimumWidth(std::max(44, button->layout()->sizeHint().width()));
  }
}

void CastControls::relayout() { updateButtons(); }

void CastControls::askVideoAirPlay() { setConfirm(false, true); }
void CastControls::askCompatibilityVideoAirPlay() { setConfirm(true, true); }

void CastControls::setConfirm(bool compatibility, bool value) {
  bool& flag = compatibility ? confirmCompatibility_ : confirm_;
  if (flag == value) return;
  if (value && consentSheet_) return;  // one modal consent at a time
  flag = value;
  if (changed_) changed_();
  if (!value) {
    if (consentSheet_) consentSheet_->close();
    return;
  }
  const AirPlayConsentMode mode = compatibility ? AirPlayConsentMode::serverCompatibility
                                  : serverTitle() ? AirPlayConsentMode::serverStreaming
                                                  : AirPlayConsentMode::local;
  auto* view = new chrome::AirPlayConsentView(
      mode,
      [this, mode, compatibility] {
        pending_ = Pending{mode, model_->engine()};
        setConfirm(compatibility, false);
      },
      [this, compatibility] { setConfirm(compatibility, false); });
  consentSheet_ = new ScreenSheet(screen_, view, view->fittedSize(),
                                  [this, compatibility] { setConfirm(compatibility, false); },
                                  [this] { startConfirmedAirPlay(); });
}

void CastControls::startConfirmedAirPlay() {
  if (!pending_) return;
  const Pending pending = std::move(*std::exchange(pending_, std::nullopt));
  const bool compatibility = pending.mode == AirPlayConsentMode::serverCompatibility;
  model_->startVideoAirPlay(compatibility, [weak = std::weak_ptr(model_), pending] {
    const auto model = weak.lock();
    if (!model || model->engine() != pending.engine) return false;  // another title or engine
    const bool server = static_cast<bool>(model->prepareCompatibilityVideoAirPlaySource());
    return server == (pending.mode != AirPlayConsentMode::local);
  });
}

void CastControls::modelChanged(PlayerModelField field) {
  using F = PlayerModelField;
  switch (field) {
    case F::videoAirPlaySession:
      setPresented(model_->videoAirPlaySession() != nullptr);
      updateButtons();
      break;
    case F::videoAirPlayPreparing: updateButtons(); break;
    case F::videoAirPlayError: setFailure(model_->videoAirPlayError()); break;
    default: break;
  }
}

void CastControls::setPresented(bool presented) {
  if (presented == presented_) return;
  presented_ = presented;
  if (!presented) {
    if (airPlaySheet_) airPlaySheet_->close();
    return;
  }
  auto* content = new QWidget;
  content->setObjectName("videoAirPlaySheet");
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  header->addWidget(headline(QObject::tr("Cast"), "airPlaySheetTitle", content));
  header->addStretch(1);
  auto* back = new QPushButton(QObject::tr("Return to Player"), content);
  back->setObjectName("returnToPlayer");
  QObject::connect(back, &QPushButton::clicked, back, [this] { setPresented(false); });
  header->addWidget(back);
  column->addLayout(header);
  if (const auto& session = model_->videoAirPlaySession())
    // The sheet covers the window's transport, so its preview's controls carry it, through the
    // model, which routes them to the receiver.
    column->addWidget(new chrome::VideoAirPlayView(
                          session, after_, receivers_,
                          {.togglePlay = [weak = std::weak_ptr(model_)] {
                             if (const auto model = weak.lock()) model->togglePlay();
                           },
                           .seek = [weak = std::weak_ptr(model_)](double seconds) {
                             if (const auto model = weak.lock()) model->seek(seconds, std::nullopt);
                           },
                           .playHere = [weak = std::weak_ptr(model_)] {
                             if (const auto model = weak.lock()) model->playAgainHere();
                           }},
                          content),
                      1);
  const QSize size(std::max(560, std::min(720, screen_.width())), std::max(400, std::min(540, screen_.height())));
  airPlaySheet_ = new ScreenSheet(
      screen_, content, size, [this] { setPresented(false); },
      [weak = std::weak_ptr(model_)] {
        if (const auto model = weak.lock()) model->finishVideoAirPlay(true, std::nullopt);
      });
}

void CastControls::setFailure(std::optional<std::string> failure) {
  if (failure == failure_) return;
  failure_ = std::move(failure);
  if (!failure_) {
    if (alert_) alert_->close();
    return;
  }
  if (alert_) {
    alert_->findChild<QLabel*>("airPlayAlertMessage")->setText(QString::fromStdString(*failure_));
    return;
  }
  auto* content = new QWidget;
  content->setObjectName("airPlayAlert");
  auto* column = new QVBoxLayout(content);
  column->setSpacing(10);
  column->addWidget(headline(QObject::tr("Cast"), "airPlayAlertTitle", content));
  auto* message = new QLabel(QString::fromStdString(failure_->empty() ? noFailureText : *failure_), content);
  message->setObjectName("airPlayAlertMessage");
  message->setWordWrap(true);
  column->addWidget(message);
  // The hand-off failed before a receiver took the title: it goes on here, where it was.
  auto* advice = new QLabel(QString::fromUtf8(serverTitle() ? serverAdviceText : adviceText), content);
  advice->setObjectName("airPlayAlertAdvice");
  advice->setWordWrap(true);
  QPalette secondary = advice->palette();
  secondary.setColor(QPalette::WindowText, brand::textSecondary());
  advice->setPalette(secondary);
  column->addWidget(advice, 1);
  auto* ok = new QPushButton(QObject::tr("OK"), content);
  ok->setObjectName("airPlayAlertOK");
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, ok, [this] { setFailure(std::nullopt); });
  column->addWidget(ok, 0, Qt::AlignRight);
  const int height = content->hasHeightForWidth() ? content->heightForWidth(400) : content->sizeHint().height();
  alert_ = new ScreenSheet(screen_, content, QSize(400, std::max(160, height)), [this] { setFailure(std::nullopt); },
                           [this] {
                             // Any dismissal clears the text; the message reads the fallback meanwhile.
                             failure_.reset();
                           });
}

}  // namespace tamsel::player::screen
