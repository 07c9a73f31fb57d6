#include "app/settings/views/rows/model_hub_rows.h"

#include <QHBoxLayout>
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
  // The environment's address, which stands while the field is empty.
  field_->setPlaceholderText(qt(platform::hub::HubEnvironment::read(services_.lookup).endpoint));
  if (auto suite = services_.openSuite ? services_.openSuite() : nullptr)
    if (auto stored = HubSettings::storedAddress(*suite)) field_->setText(qt(*stored));
  column->addWidget(new views::SettingLine(
      {.icon = "globe", .title = "Model hub", .detail = "Empty: HF_ENDPOINT, else the Hugging Face hub"},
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
  const auto save = [this] {
    if (services_.keychain == nullptr || field_->text().trimmed().isEmpty()) return;
    const bool stored = HubSettings::storeToken(*services_.keychain, field_->text().toStdString());
    field_->clear();
    if (services_.log) services_.log(stored ? "MODEL HUB: access token stored from Settings" : "MODEL HUB: the access token was not stored");
    refresh();
  };
  connect(save_, &QPushButton::clicked, this, save);
  connect(field_, &QLineEdit::returnPressed, this, save);
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (services_.keychain == nullptr) return;
    (void)HubSettings::storeToken(*services_.keychain, "");
    if (services_.log) services_.log("MODEL HUB: access token removed from Settings");
    refresh();
  });
  refresh();
}

std::string AccessTokenRow::detail() const {
  if (services_.keychain == nullptr) return "This computer has no keyring to keep a token in.";
  if (HubSettings::hasStoredToken(*services_.keychain)) return "The hub gets the token kept in the desktop's keyring.";
  if (platform::hub::HubEnvironment::read(services_.lookup).token)
    return "Empty: the hub gets the token of HF_TOKEN or of hf auth login.";
  return "Empty: no token is sent.";
}

void AccessTokenRow::refresh() {
  const bool keychain = services_.keychain != nullptr;
  field_->setEnabled(keychain);
  save_->setEnabled(keychain);
  remove_->setVisible(keychain && HubSettings::hasStoredToken(*services_.keychain));
  field_->setPlaceholderText(remove_->isVisibleTo(this) ? "Kept in the keyring" : "hf_…");
  detail_->setText(qt(detail()));
}

}  // namespace tamsel::app::settings_rows
