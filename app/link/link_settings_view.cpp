#include "app/link/link_settings_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/views/kit/elided_label.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::link_views {

namespace {

// The text styles of the page, in points.
constexpr double calloutPoints = 12;
constexpr double captionPoints = 10;
constexpr double caption2Points = 10;

const QColor orange(255, 149, 0);
const QColor green(52, 199, 89);

QLabel* text(const QString& shown, const char* name, double points, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(shown, parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPointSizeF(points);
  label->setFont(font);
  label->setWordWrap(true);
  views::setTextColour(*label, colour);
  return label;
}

QLabel* symbol(const char* name, int side, const QColor& colour, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setObjectName("icon");
  icon->setProperty("symbol", name);
  icon->setPixmap(platform::ui::symbolPixmap(name, side, colour));
  icon->setFixedWidth(18);
  icon->setAlignment(Qt::AlignCenter);
  return icon;
}

}  // namespace

MacLinkSettingsView::MacLinkSettingsView(std::shared_ptr<link::MacLinkService> service, QWidget* parent)
    : QWidget(parent), service_(std::move(service)) {
  build();
  present(service_->state());
  observation_ = service_->observers().add([this](const link::LinkState& state) { present(state); });
}

MacLinkSettingsView::MacLinkSettingsView(const link::LinkState& state, QWidget* parent) : QWidget(parent) {
  build();
  present(state);
}

MacLinkSettingsView::~MacLinkSettingsView() {
  if (service_) service_->observers().remove(observation_);
}

void MacLinkSettingsView::build() {
  setObjectName("linkSettings");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(10);
  layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

const char* MacLinkSettingsView::symbolFor(const link::LinkState& state, const link::EndpointID& id) {
  if (state.dictating.contains(id)) return "waveform";
  if (state.connected.contains(id)) return "iphone.radiowaves.left.and.right";
  return "iphone";
}

void MacLinkSettingsView::present(const link::LinkState& state) {
  views::clearLayout(*layout_);
  const QColor secondary = views::TamselTheme::text2().resolve(*this);

  if (state.icloudUnavailable) {
    auto* notice = new QWidget(this);
    notice->setObjectName("notice");
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbol("exclamationmark.triangle.fill", 14, orange, notice), 0, Qt::AlignTop);
    row->addWidget(text(QString("The shared cloud folder isn't available to this build of Tamsel (%1), so no phone can reach this computer.")
                            .arg(QString::fromStdString(*state.icloudUnavailable)),
                        "noticeText", calloutPoints, views::TamselTheme::accentDeep().resolve(*this), notice),
                   1);
    layout_->addWidget(notice);
  } else if (state.icloudPhones.empty()) {
    layout_->addWidget(text("No phone or tablet with Tamsel in your shared cloud folder yet. Open Tamsel on it once.",
                            "noticeText", calloutPoints, secondary, this));
  }

  for (const auto& entry : state.icloudPhones) {
    auto* row = new QWidget(this);
    row->setObjectName(QString::fromStdString("row:" + entry.id.hex()));
    auto* across = new QHBoxLayout(row);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(8);
    const bool dictating = state.dictating.contains(entry.id);
    across->addWidget(symbol(symbolFor(state, entry.id), 16, dictating ? green : secondary, row), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    // A device's name may be of any length: it alone loses letters at the row's edge.
    auto* name = new views::ElidedLabel(QString::fromStdString(entry.name), Qt::ElideRight, row);
    name->setObjectName("name");
    QFont callout = name->font();
    callout.setPointSizeF(calloutPoints);
    name->setFont(callout);
    views::setTextColour(*name, palette().color(QPalette::WindowText));
    lines->addWidget(name);
    const auto connected = state.connected.find(entry.id);
    // Settings → Hub: caption under a phone or tablet that is not connected right now.
    const QString detailText = connected != state.connected.end() ? QString::fromStdString(connected->second)
                                                                  : QString("In your shared cloud folder");
    lines->addWidget(text(detailText, "detail", caption2Points, secondary, row));
    across->addLayout(lines, 1);
    layout_->addWidget(row);
  }

  if (state.failure) layout_->addWidget(text(QString::fromStdString(*state.failure), "failure", captionPoints,
                                            views::TamselTheme::danger().resolve(*this), this));
  if (state.lastSession) {
    layout_->addWidget(text("Last phone session: " + QString::fromStdString(*state.lastSession), "lastSession",
                            caption2Points, secondary, this));
  }
}

}  // namespace tamsel::app::link_views
