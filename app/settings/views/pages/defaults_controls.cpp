#include "app/settings/views/pages/defaults_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"

namespace tamsel::app::settings_pages {

namespace {

std::optional<double> storedNumber(const platform::UserDefaults* suite, std::string_view key) {
  if (suite == nullptr) return std::nullopt;
  const auto value = suite->objectForKey(key);
  if (!value) return std::nullopt;
  if (const auto* i = value->get<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* d = value->get<double>()) return *d;
  if (const auto* b = value->get<bool>()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// A stored text, or a stored number written as its text ("8", "0.5").
std::optional<std::string> storedText(const platform::UserDefaults* suite, std::string_view key) {
  if (suite == nullptr) return std::nullopt;
  const auto value = suite->objectForKey(key);
  if (!value) return std::nullopt;
  if (const auto* s = value->get<std::string>()) return *s;
  if (const auto* i = value->get<std::int64_t>()) return std::to_string(*i);
  if (const auto* d = value->get<double>()) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, *d).ptr;
    return std::string(text, end);
  }
  return std::nullopt;
}

void store(platform::UserDefaults* suite, const std::string& key, platform::DefaultsValue value) {
  if (suite != nullptr) (void)suite->set(std::move(value), key);
}

}  // namespace

ParamSlider::ParamSlider(const std::string& label, double value, SliderRange range, Format format, QWidget* parent)
    : QWidget(parent), range_(range), format_(std::move(format)), value_(value) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* title = new QLabel(QString::fromStdString(label), this);
  title->setObjectName("label");
  title->setFixedWidth(140);
  views::setTextColour(*title, views::TamselTheme::text2().resolve(*title));
  row->addWidget(title);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName("slider");
  slider_->setRange(0, static_cast<int>(std::lround((range_.upper - range_.lower) / range_.step)));
  row->addWidget(slider_, 1);
  valueText_ = new QLabel(this);
  valueText_->setObjectName("valueText");
  valueText_->setMinimumWidth(52);
  valueText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  valueText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  row->addWidget(valueText_);
  show(value_);
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    value_ = std::min(range_.upper, range_.lower + position * range_.step);
    valueText_->setText(QString::fromStdString(format_(value_)));
    if (onChange) onChange(value_);
  });
}

void ParamSlider::show(double value) {
  // The first value stays as given (it may sit between steps); the knob goes to the nearest step.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(std::lround((std::clamp(value, range_.lower, range_.upper) - range_.lower) / range_.step)));
  valueText_->setText(QString::fromStdString(format_(value)));
}

void ParamSlider::setValue(double value) {
  slider_->setValue(static_cast<int>(std::lround((std::clamp(value, range_.lower, range_.upper) - range_.lower) / range_.step)));
}

DefaultsSlider::DefaultsSlider(const std::string& label, std::string key, SliderRange range, ParamSlider::Format format,
                               double fallback, platform::UserDefaults* suite, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QString::fromStdString(key));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  slider_ = new ParamSlider(label, storedNumber(suite, key).value_or(fallback), range, std::move(format), this);
  layout->addWidget(slider_);
  slider_->onChange = [suite, key = std::move(key)](double value) { store(suite, key, value); };
}

DefaultsPicker::DefaultsPicker(const std::string& label, std::string key, std::vector<Option> options,
                               std::string fallback, platform::UserDefaults* suite, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), value_(storedText(suite, key).value_or(std::move(fallback))) {
  setObjectName(QString::fromStdString(key));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* title = new QLabel(QString::fromStdString(label), this);
  title->setObjectName("label");
  row->addWidget(title);
  row->addStretch(1);
  menu_ = new QComboBox(this);
  menu_->setObjectName("menu");
  for (const auto& option : options_) menu_->addItem(QString::fromStdString(option.title));
  const auto chosen = std::ranges::find(options_, value_, &Option::value);
  menu_->setCurrentIndex(chosen == options_.end() ? -1 : static_cast<int>(chosen - options_.begin()));
  row->addWidget(menu_);
  connect(menu_, &QComboBox::activated, this, [this, suite, key = std::move(key)](int index) {
    if (index < 0 || index >= static_cast<int>(options_.size()) || options_[index].value == value_) return;
    value_ = options_[index].value;
    store(suite, key, value_);
  });
}

DefaultsToggle::DefaultsToggle(const std::string& label, std::string key, bool fallback, platform::UserDefaults* suite,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QString::fromStdString(key));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  toggle_ = new QCheckBox(QString::fromStdString(label), this);
  toggle_->setObjectName("toggle");
  const auto stored = storedNumber(suite, key);
  toggle_->setChecked(stored ? *stored != 0 : fallback);
  QPalette palette = toggle_->palette();
  palette.setColor(QPalette::Highlight, views::Ov::accent().resolve(*toggle_));
  toggle_->setPalette(palette);
  row->addWidget(toggle_);
  row->addStretch(1);
  connect(toggle_, &QCheckBox::toggled, this, [suite, key = std::move(key)](bool on) { store(suite, key, on); });
}

}  // namespace tamsel::app::settings_pages
