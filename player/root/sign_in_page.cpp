#include "player/root/sign_in_page.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_motion_view.h"
#include "player/brand/honey_button.h"
#include "player/chrome/fade.h"
#include "player/root/root_style.h"

namespace tamsel::player::root {

namespace {

constexpr double fadeSeconds = 0.2;

QProgressBar* spinner(int side, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);  // indeterminate: Qt's busy indicator
  bar->setTextVisible(false);
  bar->setFixedSize(side * 2, side / 2 + 2);
  return bar;
}

QWidget* busyRow(const char* name, std::string_view text, double size, int spinnerSide, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(spinner(spinnerSide, row));
  auto* shown = label(text, "", systemFont(size), brand::textSecondary(), row);
  shown->setWordWrap(true);
  layout->addWidget(shown, 1);
  return row;
}

SignInEnvironment withDesktopActions(SignInEnvironment environment) {
  if (!environment.copyToPasteboard)
    environment.copyToPasteboard = [](const std::string& text) {
      QClipboard* clipboard = QGuiApplication::clipboard();
      clipboard->clear();
      clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
    };
  if (!environment.openURL)
    environment.openURL = [](const std::string& url) {
      const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
      if (parsed.isValid()) QDesktopServices::openUrl(parsed);
    };
  return environment;
}

}  // namespace

SignInPage::SignInPage(SignInEnvironment environment, std::function<void(const JellyfinAccount&)> done, QWidget* parent)
    : QWidget(parent),
      animationClock_(environment.animationClock ? *environment.animationClock : environment.clock),
      flow_(SignInFlow::make(withDesktopActions(std::move(environment)), std::move(done))) {
  setObjectName("signInPage");
  brand::brandPage(*this);
  // The card keeps the height its rows need (the code and the open password form together are
  // taller than a small window): a low window scrolls it instead of squeezing its rows.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  auto* scroll = scroll_ = new QScrollArea(this);
  scroll->setObjectName("signInScroll");
  // No stop of its own (it showed no ring and did nothing): the card's controls are the stops, and
  // the area scrolls the one Tab comes to into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  page->addWidget(scroll);
  auto* holder = new QWidget(scroll);
  holder->setObjectName("signInHolder");
  holder->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(holder);
  outer->setAlignment(Qt::AlignCenter);
  auto* card = new RoundedPanel(brand::inkRaised(), brand::inkLine(), 18, holder);
  card->setObjectName("signInCard");
  card->setMaximumWidth(520);
  card->setMinimumWidth(440);
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // never lower than its rows
  outer->addWidget(card, 0, Qt::AlignCenter);
  scroll->setWidget(holder);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(20);

  auto* headline = new QWidget(card);
  auto* headlines = new QVBoxLayout(headline);
  headlines->setContentsMargins(0, 0, 0, 0);
  headlines->setSpacing(6);
  auto* title = label("Watch your media server's library with Tamsel", "signInHeadline", systemFont(textSize::title2, QFont::DemiBold),
                      brand::text(), headline);
  title->setWordWrap(true);
  headlines->addWidget(title);
  auto* lead = label("Films and shows straight from your server, captioned or translated as they play.", "signInLead",
                     systemFont(textSize::body), brand::textSecondary(), headline);
  lead->setWordWrap(true);
  headlines->addWidget(lead);
  column->addWidget(headline);
  column->addWidget(makeField(card));

  problem_ = label(" ", "signInProblem", systemFont(textSize::callout), brand::honeyDeep(), card);
  problem_->setWordWrap(true);
  problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  problem_->setFixedHeight(problem_->fontMetrics().lineSpacing() * 2);  // two lines kept, even when empty
  QSizePolicy keep = problem_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // and while faded out
  problem_->setSizePolicy(keep);
  column->addWidget(problem_);

  facts_ = new RoundedPanel(brand::withOpacity(brand::text(), 0.06), QColor(Qt::transparent), 12, card);
  facts_->setObjectName("signInFacts");
  factRows_ = new QGridLayout(facts_);
  factRows_->setContentsMargins(14, 14, 14, 14);
  factRows_->setHorizontalSpacing(14);
  factRows_->setVerticalSpacing(6);
  column->addWidget(facts_);
  column->addWidget(makeSignInSection(card));

  problemFade_ = std::make_unique<chrome::Fade>(*problem_, animationClock_, fadeSeconds, false);
  problemFade_->whenHidden([this] { problem_->setText(QStringLiteral(" ")); });
  factsFade_ = std::make_unique<chrome::Fade>(*facts_, animationClock_, fadeSeconds, false);
  sectionFade_ = std::make_unique<chrome::Fade>(*section_, animationClock_, fadeSeconds, false);
  flow_->observe([this] { refresh(); });
  refresh();
}

SignInPage::~SignInPage() {
  flow_->observe({});
  flow_->disappeared();
}

QWidget* SignInPage::makeField(QWidget* card) {
  auto* field = new QWidget(card);
  auto* stack = new QVBoxLayout(field);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  QColor separator = brand::withOpacity(brand::text(), 0.18);
  auto* box = new RoundedPanel(brand::ink(), separator, 12, field);
  box->setObjectName("signInAddressBox");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(10);
  symbol_ = new QLabel(box);
  symbol_->setObjectName("signInSymbol");
  symbol_->setFixedSize(24, 24);
  row->addWidget(symbol_);
  address_ = new QLineEdit(box);
  address_->setObjectName("signInAddress");
  address_->setPlaceholderText(tr("Paste your media server's address"));
  // At the field's size a narrow card elides the hint; the tooltip holds it whole.
  address_->setToolTip(address_->placeholderText());
  address_->setFrame(false);
  address_->setFont(systemFont(22, QFont::Medium));
  address_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhUrlCharactersOnly);
  QPalette clear = address_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  clear.setColor(QPalette::Text, brand::text());
  clear.setColor(QPalette::PlaceholderText, brand::textTertiary());
  address_->setPalette(clear);
  QObject::connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) { flow_->setAddress(text.toStdString()); });
  QObject::connect(address_, &QLineEdit::returnPressed, this, [this] { flow_->connect(); });
  row->addWidget(address_, 1);
  connect_ = new brand::HoneyButton(tr("Connect"), box);
  connect_->setObjectName("signInConnect");
  connect_->setFixedSize(connect_->sizeHint());
  busy_ = new brand::BrandMotionView(20, brand::ink(), {}, false, connect_);
  busy_->setObjectName("signInBusy");
  busy_->move((connect_->width() - busy_->sizeHint().width()) / 2, (connect_->height() - busy_->sizeHint().height()) / 2);
  busy_->hide();
  QObject::connect(connect_, &QAbstractButton::clicked, this, [this] { flow_->connect(); });
  row->addWidget(connect_);
  stack->addWidget(box);
  auto* hint = label(std::string(hintHost) + ", an IP and port, or the address from your browser.", "signInHint",
                     systemFont(textSize::caption), brand::textSecondary(), field);
  stack->addWidget(hint);
  return field;
}

QWidget* SignInPage::makeSignInSection(QWidget* card) {
  auto* section = section_ = new QWidget(card);
  section->setObjectName("signInSection");
  auto* items = new QVBoxLayout(section);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(20);

  quickConnect_ = new QWidget(section);
  quickConnect_->setObjectName("quickConnectBlock");
  auto* block = new QVBoxLayout(quickConnect_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(10);
  requesting_ = busyRow("quickConnectRequesting", "Getting a Quick Connect code\u2026", textSize::body, 16, quickConnect_);
  block->addWidget(requesting_);
  codeBlock_ = new QWidget(quickConnect_);
  codeBlock_->setObjectName("quickConnectCodeBlock");
  auto* codeItems = new QVBoxLayout(codeBlock_);
  codeItems->setContentsMargins(0, 0, 0, 0);
  codeItems->setSpacing(10);
  codeItems->addWidget(label("Approve this code in your media server", "quickConnectApprove", systemFont(textSize::headline, QFont::DemiBold),
                             brand::text(), codeBlock_));
  QFont codeFont = systemFont(44, QFont::DemiBold, true);
  codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
  code_ = label("", "quickConnectCode", codeFont, brand::text(), codeBlock_);
  code_->setAlignment(Qt::AlignCenter);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  codeItems->addWidget(code_);
  copy_ = new brand::HoneyButton(tr("Copy Code and Open the Server"), codeBlock_);
  copy_->setObjectName("quickConnectCopy");
  copy_->setIcon(platform::ui::symbolIcon("arrow.up.forward.app"));
  copy_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QObject::connect(copy_, &QAbstractButton::clicked, this, [this] { flow_->approveInBrowser(); });
  codeItems->addWidget(copy_);
  codeItems->addWidget(busyRow("quickConnectWaiting",
                               "Waiting for approval. In any signed-in app of your media server: your profile \u2192 Quick Connect.",
                               textSize::caption, 10, codeBlock_));
  block->addWidget(codeBlock_);
  items->addWidget(quickConnect_);

  auto* disclosure = new QWidget(section);
  auto* disclosed = new QVBoxLayout(disclosure);
  disclosed->setContentsMargins(0, 0, 0, 0);
  disclosed->setSpacing(6);
  disclosure_ = new QToolButton(disclosure);
  disclosure_->setObjectName("passwordDisclosure");
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setAutoRaise(true);
  disclosure_->setFont(systemFont(textSize::callout));
  setTextColor(*disclosure_, brand::text());
  // Not checkable: a checked auto-raise button is drawn pressed, a pale box its light text fades into;
  // the arrow tells the state.
  QObject::connect(disclosure_, &QToolButton::clicked, this, [this] {
    // Without Quick Connect the form is always open.
    if (flow_->quickConnectOn()) flow_->setShowPassword(!flow_->passwordExpanded());
    refresh();
    if (!flow_->passwordExpanded()) return;
    // The form opens below the code, under the fold of a window of ordinary height: the page
    // scrolls to it once the card has grown, and the keyboard goes to its first field.
    for (QWidget* widget = passwordForm_; widget && widget != scroll_; widget = widget->parentWidget())
      if (widget->layout()) widget->layout()->activate();
    user_->setFocus(Qt::OtherFocusReason);
    QMetaObject::invokeMethod(this, [this] { scroll_->ensureWidgetVisible(passwordForm_, 0, 16); }, Qt::QueuedConnection);
  });
  disclosed->addWidget(disclosure_);
  passwordForm_ = new QWidget(disclosure);
  passwordForm_->setObjectName("passwordForm");
  auto* form = new QVBoxLayout(passwordForm_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(8);
  user_ = new QLineEdit(passwordForm_);
  user_->setObjectName("signInUser");
  user_->setPlaceholderText(tr("User name"));
  user_->setFont(systemFont(textSize::callout));
  QObject::connect(user_, &QLineEdit::textEdited, this, [this](const QString& text) { flow_->setUser(text.toStdString()); });
  form->addWidget(user_);
  password_ = new QLineEdit(passwordForm_);
  password_->setObjectName("signInPassword");
  password_->setPlaceholderText(tr("Password"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setFont(systemFont(textSize::callout));
  QObject::connect(password_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { flow_->setPassword(text.toStdString()); });
  // Return signs in whatever the user name.
  QObject::connect(password_, &QLineEdit::returnPressed, this, [this] { flow_->signIn(); });
  form->addWidget(password_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  signIn_ = new QPushButton(tr("Sign In"), passwordForm_);
  signIn_->setObjectName("signInButton");
  QObject::connect(signIn_, &QPushButton::clicked, this, [this] { flow_->signIn(); });
  buttons->addWidget(signIn_);
  form->addLayout(buttons);
  disclosed->addWidget(passwordForm_);
  items->addWidget(disclosure);
  return section;
}

void SignInPage::refresh() {
  const SignInFlow& flow = *flow_;
  const bool probed = flow.probe().has_value();
  // Both drawn from the program's own outlines: a desktop without an icon theme left the box empty.
  symbol_->setPixmap(probed ? platform::ui::symbolPixmap("checkmark", 22, brand::honey())
                            : platform::ui::symbolPixmap("server.rack", 22, brand::textSecondary()));
  if (address_->text().toStdString() != flow.address()) {
    address_->setText(QString::fromStdString(flow.address()));
    address_->setCursorPosition(0);  // an address put in for the user shows its start, the scheme and host
  }
  connect_->setEnabled(flow.connectEnabled());
  connect_->setText(flow.probing() ? QString() : tr("Connect"));
  busy_->setVisible(flow.probing());
  refreshProblem();
  refreshFacts();

  sectionFade_->setShown(probed);
  if (!probed) return;  // a section going keeps its look while it fades
  quickConnect_->setVisible(flow.quickConnectOn());
  requesting_->setVisible(!flow.code());
  codeBlock_->setVisible(flow.code().has_value());
  code_->setText(QString::fromStdString(flow.code().value_or("")));
  copy_->setText(flow.copied() ? tr("Code copied: paste it in the browser") : tr("Copy Code and Open the Server"));
  disclosure_->setText(flow.quickConnectOn() ? tr("Sign in with a password instead") : tr("Sign in"));
  const bool expanded = flow.passwordExpanded();
  disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  passwordForm_->setVisible(expanded);
  if (user_->text().toStdString() != flow.user()) user_->setText(QString::fromStdString(flow.user()));
  if (password_->text().toStdString() != flow.password()) password_->setText(QString::fromStdString(flow.password()));
  signIn_->setEnabled(!flow.user().empty());  // untrimmed: a name of spaces counts
}

void SignInPage::refreshProblem() {
  const auto& problem = flow_->problem();
  problem_->setAccessibleName(problem ? QString::fromStdString(*problem) : QString());
  if (!problem) {
    problemFade_->setShown(false);  // the old text fades out
    return;
  }
  const QString text = QString::fromStdString(*problem);
  if (!problem_->isHidden() && problem_->text() != text) {
    // Another problem replaces the one on the line: it fades in from nothing.
    problem_->hide();
    problemFade_->setShown(false);
  }
  problem_->setText(text);
  problemFade_->setShown(true);
}

void SignInPage::refreshFacts() {
  const auto& probe = flow_->probe();
  factsFade_->setShown(probe.has_value());
  if (!probe || probe == shownFacts_) return;  // gone, the rows stay while the block fades out
  shownFacts_ = probe;
  while (QLayoutItem* item = factRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int row = 0;
  for (const auto& fact : signInFacts(*probe)) {
    auto* name = label(fact.label, "factLabel", systemFont(textSize::callout), brand::textSecondary(), facts_);
    auto* value = label(fact.value, "factValue", systemFont(textSize::callout), brand::text(), facts_);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAccessibleName(name->text());
    factRows_->addWidget(name, row, 0, Qt::AlignLeft);
    factRows_->addWidget(value, row, 1, Qt::AlignLeft);
    ++row;
  }
  factRows_->setColumnStretch(1, 1);
}

void SignInPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  address_->setFocus(Qt::OtherFocusReason);
}

void SignInPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  flow_->disappeared();
}

}  // namespace tamsel::player::root
