#include "app/settings/views/rows/pack_row.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::settings_rows {
namespace {

using engine::adapter::PackActivity;

// done × 100 / total, truncated: multiplying first keeps whole percentages exact (29 of 100 is 29, not 28).
std::string percentage(const ModelStatus& status) {
  return std::to_string(static_cast<std::int64_t>(static_cast<double>(status.downloadedBytes) * 100.0 /
                                                  static_cast<double>(status.totalBytes)));
}

QWidget* badge(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName("recommendedBadge");
  QFont font = label->font();
  font.setPointSizeF(11);
  font.setWeight(QFont::Medium);
  label->setFont(font);
  const int height = label->fontMetrics().height() + 2;
  label->setStyleSheet(QString("QLabel { color: %1; background: %2; border-radius: %3px; padding: 1px 6px; }")
                           .arg(views::Ov::ink(0.7).resolve(*label).name(QColor::HexArgb))
                           .arg(views::Ov::ink(0.08).resolve(*label).name(QColor::HexArgb))
                           .arg(height / 2));
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

QProgressBar* progress(std::optional<double> value) {
  auto* bar = new QProgressBar;
  bar->setTextVisible(false);
  bar->setFixedWidth(60);
  bar->setMaximumHeight(8);
  if (value) {
    bar->setObjectName("packProgress");
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::lround(*value * 1000)));
  } else {
    bar->setObjectName("packSpinner");
    bar->setRange(0, 0);  // indeterminate
  }
  return bar;
}

}  // namespace

std::string PackRow::status(const ModelStatus& status) {
  using K = ModelStatus::Kind;
  switch (status.kind) {
    case K::downloading:
      return status.totalBytes < 1 ? "Downloading…" : "Downloading · " + percentage(status) + "%";
    case K::waitingForNetwork:
      return status.totalBytes < 1 ? "Waiting for the network" : "Waiting for the network · " + percentage(status) + "%";
    case K::error:
      return status.message;
    case K::notLoaded:
      return "Not loaded";
    case K::loading:
    case K::warmingUp:
      return "Loading…";
    case K::loaded:
      return "";
  }
  return "";
}

std::optional<std::string> PackRow::detail(const Activity& activity, const ModelStatus& modelStatus) {
  if (activity) {
    if (const auto* failed = std::get_if<PackActivity::Failed>(&activity->phase)) return activity->line() + ": " + failed->text;
    return activity->line();
  }
  if (modelStatus.kind == ModelStatus::Kind::loaded) return std::nullopt;
  return status(modelStatus);
}

PackRow::Control PackRow::control(const Activity& activity, const ModelStatus& status) {
  if (activity && activity->replacing) {
    // Clamped to 0…1; a fraction that is not a number shows as done.
    auto bar = [](double fraction) { return Bar{std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0)}; };
    return std::visit(
        [&](const auto& phase) -> Control {
          using P = std::decay_t<decltype(phase)>;
          if constexpr (std::is_same_v<P, PackActivity::Downloading> || std::is_same_v<P, PackActivity::WaitingForNetwork>)
            return bar(phase.fraction);
          else if constexpr (std::is_same_v<P, PackActivity::Failed>)
            return Button::tryAgainSwitch;
          else if constexpr (std::is_same_v<P, PackActivity::Switching>)
            return Spinner::shown;
          else
            return std::monostate{};
        },
        activity->phase);
  }
  using K = ModelStatus::Kind;
  switch (status.kind) {
    case K::downloading:
    case K::waitingForNetwork:
    case K::loading:
    case K::warmingUp:
      return Spinner::shown;
    case K::error:
      return Button::tryAgainReload;
    case K::notLoaded:
      return Button::load;
    case K::loaded:
      return std::monostate{};
  }
  return std::monostate{};
}

PackPicker::Load PackRow::registryLoad(engine::MLXPackStore::Network& network) {
  return [&network]() -> platform::async::Async<std::optional<engine::MLXPackStore::Available>> {
    auto available = co_await engine::MLXPackStore::available(network, engine::MLXPackStore::Platform::macos,
                                                                engine::MLXPackStore::Runtime::mlx);
    if (!available) co_return std::nullopt;
    co_return std::move(*available);
  };
}

PackRow::PackRow(AppState& appState, std::string name, Services services, QWidget* parent)
    : QWidget(parent), appState_(appState), name_(std::move(name)), services_(std::move(services)) {
  setObjectName("model.speech");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  loaded_ = appState_.modelStatus().kind == ModelStatus::Kind::loaded;
  activePackID_ = appState_.activePackID();
  // Made once, so the registry is asked once; each redraw moves it into the new line.
  if (services_.choice) picker_ = new PackPicker(appState_, *services_.choice, services_.main, services_.registry, this);
  rebuild();
  observer_ = appState_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::modelStatus) {
      const bool loaded = appState_.modelStatus().kind == ModelStatus::Kind::loaded;
      if (loaded != loaded_ && loaded) services_.summary.refresh();
      loaded_ = loaded;
      rebuild();
    } else if (field == AppStateField::packActivity) {
      rebuild();
    } else if (field == AppStateField::activePackID && appState_.activePackID() != activePackID_) {
      activePackID_ = appState_.activePackID();
      services_.summary.refresh();
      if (checking_) checkRecommended();
    }
  });
}

PackRow::~PackRow() {
  appState_.changes().remove(observer_);
  if (checking_) checking_->cancel();
}

void PackRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!checking_) checkRecommended();
}

void PackRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (checking_) checking_->cancel();
  checking_.reset();
}

void PackRow::checkRecommended() {
  if (checking_) checking_->cancel();
  if (recommended_) {
    recommended_ = false;
    rebuild();
  }
  auto body = [this]() -> platform::async::Async<void> {
    // The task starts on a later turn of the main queue: a row closed before then cancelled it.
    if (platform::async::isCancelled()) co_return;
    const auto loaded = services_.loadedRegistryPack();
    if (!loaded) co_return;
    auto available = co_await services_.registry();
    // A newer check, or the row going away, cancelled this one while the registry answered.
    if (platform::async::isCancelled() || !available) co_return;
    const bool recommended = available->defaultID == loaded;
    if (recommended == recommended_) co_return;
    recommended_ = recommended;
    rebuild();
  };
  checking_ = platform::async::spawn(services_.main, std::move(body));
}

void PackRow::rebuild() {
  if (picker_) picker_->setParent(this);
  views::clearLayout(*layout());
  const auto& activity = appState_.packActivity();
  const auto& status = appState_.modelStatus();

  auto* accessory = new QWidget;
  auto* row = new QHBoxLayout(accessory);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  if (recommended_) row->addWidget(badge("Recommended"), 0, Qt::AlignVCenter);
  const Control shown = control(activity, status);
  if (const auto* bar = std::get_if<Bar>(&shown)) {
    row->addWidget(progress(bar->value), 0, Qt::AlignVCenter);
  } else if (std::holds_alternative<Spinner>(shown)) {
    row->addWidget(progress(std::nullopt), 0, Qt::AlignVCenter);
  } else if (const auto* button = std::get_if<Button>(&shown)) {
    auto* push = new QPushButton(*button == Button::load ? "Load" : "Try again");
    push->setObjectName(*button == Button::load ? "loadPack" : "tryAgain");
    const bool switching = *button == Button::tryAgainSwitch;
    QObject::connect(push, &QPushButton::clicked, this, [this, switching] {
      if (switching)
        appState_.switchPack();
      else
        appState_.loadModelAtStartup();
    });
    row->addWidget(push, 0, Qt::AlignVCenter);
  }
  if (picker_) {
    row->addWidget(picker_, 0, Qt::AlignVCenter);
    picker_->show();
  }
  accessory->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  layout()->addWidget(new views::SettingLine({.icon = "shippingbox", .title = name_, .detail = detail(activity, status)}, accessory));
  setToolTip(QString::fromStdString(services_.loadedPackDetails ? services_.loadedPackDetails().value_or("") : ""));
}

}  // namespace tamsel::app::settings_rows
