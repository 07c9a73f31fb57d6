#include "app/settings/views/rows/recognition_option_rows.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"
#include "engine/adapter/engine_settings.h"

namespace tamsel::app::settings_rows {
namespace {

namespace Settings = engine::adapter::QwenEngineSettings;
constexpr std::string_view historyLayoutKey = "tamsel.asr.historyLayout";
constexpr std::string_view fieldRingKey = "tamsel.indicator.fieldRing";
constexpr std::array<float, 3> speeds = {1.0f, 1.5f, 2.0f};

struct Layout {
  const char* value;
  const char* detail;
};
constexpr std::array<Layout, 3> layouts = {{
    {"none", "language None, then your words."},
    {"relanguage", "language English, your words, then the model names the language again."},
    {"english", "language English, then your words: forces English."},
}};

std::optional<std::string> storedLayout(const platform::UserDefaults* suite) {
  return suite ? suite->stringForKey(historyLayoutKey) : std::nullopt;
}

void storeLayout(const RecognitionOptionServices& services, const std::string& value) {
  if (services.suite) (void)services.suite->set(platform::DefaultsValue(value), historyLayoutKey);
  if (services.synced) services.synced->published(SyncedSettings::Key::historyLayout);
}

QWidget* line(const char* icon, const char* title, std::optional<std::string> detail, QWidget* accessory) {
  return new views::SettingLine({.icon = icon, .title = title, .detail = std::move(detail)}, accessory);
}

}  // namespace

std::string LiveSpeedPicker::speedText(float speed) {
  if (speed == 1.0f) return "off";
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), speed);
  std::string text(buffer.data(), end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text + "x";
}

LiveSpeedPicker::LiveSpeedPicker(RecognitionOptionServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setObjectName("model.live-speed");
  auto* segments = new QWidget;
  segments->setFixedWidth(180);
  auto* row = new QHBoxLayout(segments);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  const char* labels[] = {"Off", "1.5×", "2×"};
  for (int index = 0; index < 3; ++index) {
    auto* button = new QPushButton(labels[index]);
    button->setObjectName(QString("speed%1").arg(index));
    button->setCheckable(true);
    group_->addButton(button, index);
    row->addWidget(button);
  }
  group_->button(0)->setChecked(true);
  QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int index) { choose(speeds[index]); });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(line("hare", "Speed up audio", "From your next dictation. The recording keeps your real voice.", segments));
}

void LiveSpeedPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  speed_ = Settings::liveSpeed(services_.suite, services_.canary);
  for (int index = 0; index < 3; ++index)
    if (speeds[index] == speed_) group_->button(index)->setChecked(true);
}

void LiveSpeedPicker::choose(float speed) {
  if (speed == speed_) return;  // the segment already shown
  speed_ = speed;
  if (speed == Settings::liveSpeed(services_.suite, services_.canary)) return;
  if (services_.suite) (void)services_.suite->set(platform::DefaultsValue(static_cast<double>(speed)), Settings::Keys::liveSpeed);
  if (services_.log) services_.log("SPEED: live audio " + speedText(speed) + " from Settings");
}

QWidget* multilangToggle(const RecognitionOptionServices& services) {
  auto* toggle = new QCheckBox;
  toggle->setObjectName("multilangToggle");
  const auto stored = storedLayout(services.suite);
  toggle->setChecked(!stored || *stored == "multilang");
  QObject::connect(toggle, &QCheckBox::toggled, toggle,
                   [services](bool on) { storeLayout(services, on ? "multilang" : "none"); });
  auto* row = line("globe", "multilang header", std::nullopt, toggle);
  row->setObjectName("developer.multilang");
  return row;
}

namespace {
// The picker's line for `index`, rebuilt on each change so its detail follows the value.
void fillLayoutPicker(QWidget& holder, const RecognitionOptionServices& services, size_t index) {
  views::clearLayout(*holder.layout());
  auto* menu = new QComboBox;
  menu->setObjectName("historyLayout");
  for (const auto& layout : layouts) menu->addItem(layout.value, QString(layout.value));
  menu->setCurrentIndex(static_cast<int>(index));
  QObject::connect(menu, &QComboBox::currentIndexChanged, &holder, [&holder, services](int chosen) {
    storeLayout(services, layouts[chosen].value);
    fillLayoutPicker(holder, services, static_cast<size_t>(chosen));
  });
  holder.layout()->addWidget(line("text.book.closed", "Where your words go", layouts[index].detail, menu));
}
}  // namespace

QWidget* historyLayoutPicker(const RecognitionOptionServices& services) {
  const std::string value = storedLayout(services.suite).value_or("multilang");
  const auto known = std::ranges::find_if(layouts, [&](const Layout& layout) { return value == layout.value; });
  if (known == layouts.end()) return line("text.book.closed", "Where your words go", "multilang (its own row, in Developer)", nullptr);
  auto* holder = new QWidget;
  holder->setObjectName("historyLayoutRow");
  (new QHBoxLayout(holder))->setContentsMargins(0, 0, 0, 0);
  fillLayoutPicker(*holder, services, static_cast<size_t>(known - layouts.begin()));
  return holder;
}

QWidget* fieldRingToggle(platform::UserDefaults* suite) {
  constexpr const char* title = "Highlight the field being dictated into";
  auto* toggle = new QCheckBox;
  toggle->setObjectName("fieldRingToggle");
  toggle->setAccessibleName(title);
  toggle->setChecked(suite && suite->boolForKey(fieldRingKey));
  QObject::connect(toggle, &QCheckBox::toggled, toggle, [suite](bool on) {
    if (suite) (void)suite->set(platform::DefaultsValue(on), fieldRingKey);
  });
  return line("rectangle.dashed", title, std::nullopt, toggle);
}

}  // namespace tamsel::app::settings_rows
