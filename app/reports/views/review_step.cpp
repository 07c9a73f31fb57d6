#include "app/reports/views/review_step.h"

#include <system_error>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/reports/views/report_controls.h"
#include "app/reports/views/report_paint.h"
#include "app/reports/views/report_step_kit.h"
#include "app/reports/views/take_views.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/flow_row.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/focus_ring.h"
#include "platform/base/file.h"

namespace tamsel::app::reports_views {

namespace fs = std::filesystem;
using views::Ov;

namespace {

using views::qt;

// A plain button drawing only a rounded outline (the file chips, "Done").
class OutlinedButton : public QAbstractButton {
 public:
  OutlinedButton(double radius, platform::ui::DynamicColor line, QWidget* parent)
      : QAbstractButton(parent), radius_(radius), line_(std::move(line)) {
    setCursor(Qt::PointingHandCursor);
    platform::ui::showFocusRingOn(*this, radius);  // over the labels it holds
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    strokeInside(painter, QRectF(rect()), radius_, line_.resolve(*this), 0.5);
  }

 private:
  double radius_;
  platform::ui::DynamicColor line_;
};

QLabel* passive(QLabel* label) {
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// PreviewPanel ---------------------------------------------------------------------------------

PreviewPanel::PreviewPanel(std::vector<fs::path> files, TakePlayer& player, QWidget* parent)
    : QWidget(parent), files_(std::move(files)), player_(player) {
  setObjectName("previewPanel");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Ov::paper().resolve(*this));
  setPalette(palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  auto* bar = new QHBoxLayout;
  auto* previous = new QPushButton("‹", this);
  previous->setObjectName("previewPrevious");
  auto* next = new QPushButton("›", this);
  next->setObjectName("previewNext");
  name_ = new QLabel(this);
  name_->setObjectName("previewName");
  name_->setFont(systemFont(13, QFont::DemiBold));
  auto* close = new QPushButton("Close", this);
  close->setObjectName("previewClose");
  bar->addWidget(previous);
  bar->addWidget(next);
  bar->addWidget(name_, 1, Qt::AlignCenter);
  bar->addWidget(close);
  column->addLayout(bar);
  content_ = new QVBoxLayout;
  column->addLayout(content_, 1);
  connect(previous, &QPushButton::clicked, this, [this] { show((index_ + files_.size() - 1) % files_.size()); });
  connect(next, &QPushButton::clicked, this, [this] { show((index_ + 1) % files_.size()); });
  connect(close, &QPushButton::clicked, this, [this] { hide(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { hide(); });
  escape->setContext(Qt::WidgetWithChildrenShortcut);
}

void PreviewPanel::show(std::size_t index) {
  if (files_.empty()) return;
  index_ = index % files_.size();
  const fs::path& file = files_[index_];
  name_->setText(qt(file.filename().string()));
  views::clearLayout(*content_);
  if (file.extension() == ".wav") {
    DictationReports::Dictation take;
    take.folder = file.parent_path();
    content_->addWidget(new BigPlayer(take, player_, this));
    content_->addStretch();
  } else {
    auto* text = new QPlainTextEdit(this);
    text->setObjectName("previewText");
    text->setReadOnly(true);
    text->setPlainText(QString::fromStdString(platform::readFileText(file, platform::file_limits::table).value_or(std::string())));
    content_->addWidget(text);
  }
  QWidget::show();
  raise();
  setFocus();
}

// ReviewStep -----------------------------------------------------------------------------------

QString ReviewStep::size(const fs::path& file) {
  std::error_code error;
  const auto bytes = fs::file_size(file, error);
  const qint64 shown = error ? 1 : std::max<qint64>(1, static_cast<qint64>(bytes));
  if (shown == 1) return "1 byte";
  return QLocale(QLocale::English).formattedDataSize(shown, shown < 1000 * 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

ReviewStep::ReviewStep(ReportFlow& flow, TakePlayer& player, std::function<void(std::size_t)> openPreview, QWidget* parent)
    : QWidget(parent), flow_(flow) {
  setObjectName("reviewStep");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = typefaceLabel("What goes to Pellwick", 18, 600, this);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  if (const auto& take = flow_.take()) {
    column->addSpacing(16);
    column->addWidget(new BigPlayer(*take, player, this));
    column->addSpacing(16);
    auto* got = typefaceLabel("“" + (take->got.empty() ? QString("(nothing)") : qt(take->got)) + "”", 18, 400, this);
    got->setObjectName("reviewGot");
    got->setWordWrap(true);
    got->setContentsMargins(10, 0, 0, 0);
    got->setMaximumHeight(3 * (got->fontMetrics().lineSpacing() + 3));
    column->addWidget(got);
  }
  column->addSpacing(6);
  const auto faint = Ov::ink(0.65);
  auto* description = typefaceLabel(qt(flow_.description()), 15, 400, this, &faint);
  description->setObjectName("reviewDescription");
  description->setWordWrap(true);
  description->setContentsMargins(10, 0, 0, 0);
  description->setMaximumHeight(2 * description->fontMetrics().lineSpacing());
  column->addWidget(description);
  if (const auto& prepared = flow_.prepared()) {
    column->addSpacing(18);
    auto* files = new QWidget(this);
    files->setObjectName("reviewFiles");
    files->setContentsMargins(10, 0, 0, 0);
    auto* row = new views::FlowRow(6, files);
    for (std::size_t i = 0; i < prepared->previews.size(); ++i) {
      const fs::path& file = prepared->previews[i];
      auto* chip = new OutlinedButton(6, Ov::ink(0.25), files);
      chip->setObjectName(qt("file " + file.filename().string()));
      chip->setText(qt(file.filename().string()));
      chip->setToolTip("Show exactly what is sent");
      chip->setFixedHeight(26);
      auto* label = new QHBoxLayout(chip);
      label->setContentsMargins(9, 0, 9, 0);
      label->setSpacing(6);
      QFont mono = systemFont(12, QFont::Medium);
      mono.setStyleHint(QFont::Monospace);
      mono.setFamily("monospace");
      auto* name = passive(new QLabel(qt(file.filename().string()), chip));
      name->setFont(mono);
      setColour(*name, Ov::ink(0.75));
      label->addWidget(name);
      auto* bytes = passive(new QLabel(size(file), chip));
      bytes->setFont(systemFont(12));
      setColour(*bytes, Ov::secondary());
      label->addWidget(bytes);
      connect(chip, &QAbstractButton::clicked, this, [openPreview, i] { openPreview(i); });
      row->addWidget(chip);
    }
    column->addWidget(files);
  }
  column->addStretch(1);
  column->addSpacing(8);
  errorHolder_ = new QWidget(this);
  errorSlot_ = new QVBoxLayout(errorHolder_);
  errorSlot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(errorHolder_);
  button_ = new PrimaryButton("Send report", true, [this] { flow_.send(); }, this);
  button_->setObjectName("sendButton");
  column->addWidget(button_);
  refresh();
}

void ReviewStep::refresh() {
  views::clearLayout(*errorSlot_);
  if (flow_.error()) {
    auto* line = errorLine(qt(*flow_.error()), errorHolder_);
    line->setContentsMargins(0, 0, 0, 8);
    errorSlot_->addWidget(line);
  }
  button_->set(flow_.sending() ? "Sending…" : "Send report", !flow_.sending());
}

// SentStep -------------------------------------------------------------------------------------

SentStep::SentStep(ReportFlow& flow, std::function<void()> close, QWidget* parent) : QWidget(parent) {
  setObjectName("sentStep");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  column->addStretch();
  auto* check = typefaceLabel("✓", 24, 700, this);
  check->setAlignment(Qt::AlignCenter);
  check->setFixedSize(54, 54);
  check->setStyleSheet(QString("background: %1; border-radius: 27px;").arg(Ov::ink(0.06).resolve(*this).name(QColor::HexArgb)));
  column->addWidget(check, 0, Qt::AlignHCenter);
  auto* words = new QVBoxLayout;
  words->setSpacing(3);
  auto* sent = typefaceLabel("Sent.", 18, 600, this);
  sent->setAlignment(Qt::AlignCenter);
  words->addWidget(sent);
  const auto faint = Ov::secondary();
  auto* pun = typefaceLabel(qt(flow.pun()), 15, 400, this, &faint);
  pun->setObjectName("pun");
  pun->setAlignment(Qt::AlignCenter);
  pun->setFixedHeight(pun->fontMetrics().height());
  words->addWidget(pun);
  column->addLayout(words);
  auto* done = new OutlinedButton(9, Ov::ink(0.3), this);
  done->setObjectName("doneButton");
  done->setText("Done");
  done->setFixedSize(160, 40);
  auto* label = new QHBoxLayout(done);
  auto* text = passive(new QLabel("Done", done));
  text->setFont(systemFont(13, QFont::DemiBold));
  label->addWidget(text, 0, Qt::AlignCenter);
  connect(done, &QAbstractButton::clicked, this, [close] { close(); });
  // The window's default button.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this, [done] { done->click(); });
  enter->setContext(Qt::WindowShortcut);
  column->addSpacing(10);
  column->addWidget(done, 0, Qt::AlignHCenter);
  column->addStretch();
}

}  // namespace tamsel::app::reports_views
