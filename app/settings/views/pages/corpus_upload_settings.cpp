#include "app/settings/views/pages/corpus_upload_settings.h"

#include <cmath>

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "platform/async/task.h"

namespace tamsel::app::settings_pages {

namespace {

QLabel* caption(QWidget* parent, const QColor& colour) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  views::setTextColour(*label, colour);
  return label;
}

std::string fileBytes(std::int64_t bytes) {
  return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
}

}  // namespace

std::string CorpusUploadSettings::duration(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
  const std::int64_t minutes = whole / 60;
  if (minutes >= 60) return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
  if (minutes >= 1) return std::to_string(minutes) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole) + " s";
}

std::string CorpusUploadSettings::pendingText(const engine::DictationCorpus::Summary& pending) {
  if (pending.count == 0) return "Nothing waiting to upload.";
  return std::to_string(pending.count) + " waiting: " + duration(pending.seconds) + ", about " +
         fileBytes(pending.uploadBytes) + " to upload (" + fileBytes(pending.wavBytes) + " on disk)";
}

CorpusUploadSettings::CorpusUploadSettings(reports::DictationCorpusService& corpus, platform::async::Executor main,
                                           QWidget* parent)
    : QWidget(parent), corpus_(corpus), main_(std::move(main)) {
  setObjectName("corpusUpload");
  const QColor secondary = views::TamselTheme::text2().resolve(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  keep_ = new QCheckBox("Keep my dictations for my corpus", this);
  keep_->setObjectName("keep");
  connect(keep_, &QCheckBox::toggled, this, [this](bool on) { corpus_.setKeep(on); });
  column->addWidget(keep_);
  auto* explanation = caption(this, secondary);
  explanation->setObjectName("explanation");
  explanation->setWordWrap(true);
  explanation->setText(QString::fromStdString(
      "Every dictation made on this computer, and those of your phone that it transcribes, go to the " +
      std::string(engine::DictationCorpus::campaign()) +
      " bucket of the corpus service as Opus audio at 32 kb/s. Recordings the corpus does not have yet are "
      "never pruned or cleared."));
  column->addWidget(explanation);
  wifiOnly_ = new QCheckBox("Upload only on Wi-Fi", this);
  wifiOnly_->setObjectName("wifiOnly");
  connect(wifiOnly_, &QCheckBox::toggled, this, [this](bool on) { corpus_.setWifiOnly(on); });
  column->addWidget(wifiOnly_);

  pendingView_ = new QWidget(this);
  pendingView_->setObjectName("pending");
  auto* pending = new QVBoxLayout(pendingView_);
  pending->setContentsMargins(0, 0, 0, 0);
  pending->setSpacing(4);
  auto* line = new QHBoxLayout;
  summary_ = caption(pendingView_, palette().color(QPalette::WindowText));
  summary_->setObjectName("summary");
  line->addWidget(summary_);
  line->addStretch(1);
  progressText_ = caption(pendingView_, palette().color(QPalette::WindowText));
  progressText_->setObjectName("progress");
  line->addWidget(progressText_);
  spinner_ = new QProgressBar(pendingView_);
  spinner_->setObjectName("spinner");
  spinner_->setRange(0, 0);  // indeterminate
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(40, 6);
  line->addWidget(spinner_);
  uploadNow_ = new QPushButton("Upload now", pendingView_);
  uploadNow_->setObjectName("uploadNow");
  connect(uploadNow_, &QPushButton::clicked, this, [this] {
    platform::async::spawn(main_, corpus_.sync(true));
  });
  line->addWidget(uploadNow_);
  pending->addLayout(line);
  groups_ = new QVBoxLayout;
  groups_->setSpacing(4);
  pending->addLayout(groups_);
  lastUpload_ = caption(pendingView_, secondary);
  lastUpload_->setObjectName("lastUpload");
  pending->addWidget(lastUpload_);
  blocked_ = caption(pendingView_, QColor(255, 149, 0));
  blocked_->setObjectName("blocked");
  pending->addWidget(blocked_);
  column->addWidget(pendingView_);

  corpus_.setObserver([this] { refresh(); });
  refresh();
}

CorpusUploadSettings::~CorpusUploadSettings() { corpus_.setObserver({}); }

void CorpusUploadSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  corpus_.refresh();
}

void CorpusUploadSettings::refresh() {
  {
    const QSignalBlocker quietKeep(keep_), quietWifi(wifiOnly_);
    keep_->setChecked(corpus_.keep());
    wifiOnly_->setChecked(corpus_.wifiOnly());
  }
  wifiOnly_->setVisible(corpus_.keep());
  pendingView_->setVisible(corpus_.keep());

  const auto& pending = corpus_.pending();
  summary_->setText(QString::fromStdString(pendingText(pending)));
  const auto& progress = corpus_.progress();
  progressText_->setVisible(progress.has_value());
  spinner_->setVisible(progress.has_value());
  uploadNow_->setVisible(!progress);
  if (progress) progressText_->setText(QString::fromStdString(std::to_string(progress->first) + "/" + std::to_string(progress->second)));
  uploadNow_->setEnabled(pending.count != 0 && !corpus_.syncing());

  views::clearLayout(*groups_);
  const QColor secondary = views::TamselTheme::text2().resolve(*this);
  for (std::size_t i = 0; i < pending.groups.size() && i < shownGroups; ++i) {
    const auto& group = pending.groups[i];
    auto* row = caption(pendingView_, secondary);
    row->setObjectName("group");
    row->setText(QString::fromStdString(group.day + " · " + group.device + ": " + std::to_string(group.count) + ", " +
                                        duration(group.seconds)));
    groups_->addWidget(row);
  }

  const auto& outcome = corpus_.lastOutcome();
  const auto& when = corpus_.lastSync();
  lastUpload_->setVisible(outcome && when);
  if (outcome && when) {
    const auto at = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count());
    lastUpload_->setText("Last upload " + QLocale().toString(at.time(), QLocale::ShortFormat) +
                         QString::fromStdString(": " + std::to_string(outcome->uploaded) + " new, " +
                                                std::to_string(outcome->alreadyThere) + " already there, " +
                                                std::to_string(outcome->failed) + " failed"));
  }
  blocked_->setVisible(corpus_.blocked().has_value());
  blocked_->setText(QString::fromStdString(corpus_.blocked().value_or("")));
}

}  // namespace tamsel::app::settings_pages
