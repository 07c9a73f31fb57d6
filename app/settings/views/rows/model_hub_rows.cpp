#include "app/settings/views/rows/model_hub_rows.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/hub_settings.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/text_colour.h"

namespace tamsel::app::settings_rows {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QLabel* smallLine(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // Under the line's title, past its icon.
  label->setContentsMargins(views::SettingIcon::side + views::SettingLine::spacing, 0, 0, 0);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  return label;
}

}  // namespace

ModelHubRow::ModelHubRow(HubRowServices services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  setObjectName("modelHubRow");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  field_ = new QLineEdit;
  field_->setObjectName("hubAddress");
  field_->setAccessibleName("Model hub");
  field_->setMinimumWidth(240);
  // The environment's address (the Hugging Face hub unless the environment names another), which
  // stands while the field is empty.
  const std::string endpoint = platform::hub::HubEnvironment::read(services_.lookup).endpoint;
  field_->setPlaceholderText(qt(endpoint));
  if (auto suite = services_.openSuite ? services_.openSuite() : nullptr)
    if (auto stored = HubSettings::storedAddress(*suite)) field_->setText(qt(*stored));
  column->addWidget(new views::SettingLine(
      // The address in use is said in the row's words too: a placeholder is a hint, faint by nature.
      {.icon = "globe", .title = "Model hub", .detail = "Empty: " + endpoint + " is used"},
      field_, this));
  refusal_ = smallLine("hubAddressRefusal", this);
  views::setTextColour(*refusal_, views::TamselTheme::danger().resolve(*this));
  refusal_->hide();
  column->addWidget(refusal_);
  connect(field_, &QLineEdit::editingFinished, this, [this] { store(); });
}

void ModelHubRow::store() {
  auto suite = services_.openSuite ? services_.openSuite() : nullptr;
  if (!suite) return;
  const std::string typed = field_->text().toStdString();
  if (auto stored = HubSettings::storedAddress(*suite); stored.value_or("") == typed) {
    refusal_->hide();
    return;
  }
  if (auto done = HubSettings::storeAddress(*suite, typed); !done) {
    refusal_->setText(qt(done.error()));
    refusal_->show();
    return;
  }
  refusal_->hide();
  const auto address = HubSettings::storedAddress(*suite);
  if (address) field_->setText(qt(*address));
  if (services_.log) services_.log("MODEL HUB: address " + address.value_or("from the environment") + " from Settings");
  services_.addressChanged->tell(0);
}

AccessTokenRow::AccessTokenRow(HubRowServices services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  setObjectName("accessTokenRow");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* controls = new QWidget;
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  field_ = new QLineEdit(controls);
  field_->setObjectName("hubToken");
  field_->setAccessibleName("Access token");
  field_->setEchoMode(QLineEdit::Password);
  field_->setMinimumWidth(150);
  row->addWidget(field_);
  save_ = new QPushButton("Save", controls);
  save_->setObjectName("hubTokenSave");
  row->addWidget(save_);
  remove_ = new QPushButton("Remove", controls);
  remove_->setObjectName("hubTokenRemove");
  row->addWidget(remove_);
  column->addWidget(new views::SettingLine(
      {.icon = "lock", .title = "Access token", .detail = "Sent to the model hub's own address only"},
      controls, this));
  detail_ = smallLine("hubTokenDetail", this);
  views::setTextColour(*detail_, views::Ov::secondary().resolve(*this));
  column->addWidget(detail_);
  // Where no keyring can keep the token, the row says so beside it and offers it for this run only.
  keepless_ = new QWidget(this);
  keepless_->setObjectName("hubTokenNoKeyring");
  auto* offer = new QHBoxLayout(keepless_);
  offer->setContentsMargins(views::SettingIcon::side + views::SettingLine::spacing, 0, 0, 0);
  offer->setSpacing(6);
  auto* why = new QLabel("No keyring of this desktop can keep the token.", keepless_);
  why->setObjectName("hubTokenNoKeyringText");
  why->setWordWrap(true);
  offer->addWidget(why, 1);
  useUntilQuit_ = new QPushButton("Use until Tamsel quits", keepless_);
  useUntilQuit_->setObjectName("hubTokenUseUntilQuit");
  offer->addWidget(useUntilQuit_);
  keepless_->hide();
  column->addWidget(keepless_);
  sendLogin_ = new QCheckBox("Send the token of hf auth login here too", this);
  sendLogin_->setObjectName("hubSendLoginToken");
  auto* sendLine = new QHBoxLayout;
  sendLine->setContentsMargins(views::SettingIcon::side + views::SettingLine::spacing, 0, 0, 0);
  sendLine->addWidget(sendLogin_);
  sendLine->addStretch(1);
  column->addLayout(sendLine);
  connect(sendLogin_, &QCheckBox::toggled, this, [this](bool allow) {
    auto suite = services_.openSuite ? services_.openSuite() : nullptr;
    if (!suite) return;
    HubSettings::allowLoginToken(*suite, allow);
    if (services_.log)
      services_.log(allow ? "MODEL HUB: the token of hf auth login goes to the typed address too"
                          : "MODEL HUB: the token of hf auth login goes to its own hub only");
    refresh();
  });
  observing_ = services_.addressChanged->observe([this](int) { refresh(); });
  const auto save = [this] {
    if (field_->text().trimmed().isEmpty()) return;
    const bool stored = services_.keychain != nullptr && HubSettings::storeToken(*services_.keychain, field_->text().toStdString());
    if (!stored) {
      keepless_->show();
      if (services_.log) services_.log("MODEL HUB: no keyring can keep the access token");
      return;
    }
    field_->clear();
    keepless_->hide();
    if (services_.log) services_.log("MODEL HUB: access token stored from Settings");
    refresh();
  };
  connect(save_, &QPushButton::clicked, this, save);
  connect(field_, &QLineEdit::returnPressed, this, save);
  connect(useUntilQuit_, &QPushButton::clicked, this, [this] {
    if (field_->text().trimmed().isEmpty()) return;
    HubSettings::useTokenUntilQuit(field_->text().toStdString());
    field_->clear();
    keepless_->hide();
    if (services_.log) services_.log("MODEL HUB: access token used until Tamsel quits");
    refresh();
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (services_.keychain != nullptr) (void)HubSettings::storeToken(*services_.keychain, "");
    HubSettings::useTokenUntilQuit("");
    if (services_.log) services_.log("MODEL HUB: access token removed from Settings");
    refresh();
  });
  refresh();
}

AccessTokenRow::~AccessTokenRow() { services_.addressChanged->remove(observing_); }

std::string AccessTokenRow::detail() const {
  auto suite = services_.openSuite ? services_.openSuite() : nullptr;
  const auto choice = HubSettings::token(suite.get(), services_.keychain, services_.lookup);
  switch (choice.source) {
    case HubSettings::TokenSource::keyring: return choice.address + " gets the token kept in the desktop's keyring.";
    case HubSettings::TokenSource::session: return choice.address + " gets the token entered here, until Tamsel quits.";
    case HubSettings::TokenSource::variable: return "Empty: " + choice.address + " gets the token set in your environment (HF_TOKEN).";
    case HubSettings::TokenSource::login: return "Empty: " + choice.address + " gets the token of hf auth login.";
    case HubSettings::TokenSource::none: break;
  }
  if (choice.loginWithheld)
    return "Empty: no token is sent to " + choice.address + " (the token of hf auth login goes to its own hub only).";
  return "Empty: no token is sent.";
}

void AccessTokenRow::refresh() {
  auto suite = services_.openSuite ? services_.openSuite() : nullptr;
  const auto choice = HubSettings::token(suite.get(), services_.keychain, services_.lookup);
  const auto source = choice.source;
  {
    const QSignalBlocker quiet(sendLogin_);
    sendLogin_->setChecked(choice.loginAllowedHere);
  }
  sendLogin_->setVisible(choice.loginWithheld || choice.loginAllowedHere);
  const bool kept = source == HubSettings::TokenSource::keyring || source == HubSettings::TokenSource::session;
  remove_->setVisible(kept);
  field_->setPlaceholderText(source == HubSettings::TokenSource::keyring   ? "Kept in the keyring"
                             : source == HubSettings::TokenSource::session ? "Kept until Tamsel quits"
                                                                           : "hf_…");
  detail_->setText(qt(detail()));
}

}  // namespace tamsel::app::settings_rows
