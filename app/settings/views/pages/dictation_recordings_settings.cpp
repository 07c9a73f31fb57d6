#include "app/settings/views/pages/dictation_recordings_settings.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/pages/dictation_recordings_count.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "app/views/kit/elided_label.h"

namespace tamsel::app::settings_pages {

namespace {

QString deleteTitle(int count) { return QString("Delete %1 recordings").arg(count); }

}  // namespace

DictationRecordingsSettings::DictationRecordingsSettings(AppState& state, Services services, QWidget* parent)
    : QWidget(parent), state_(state), services_(std::move(services)) {
  setObjectName("dictationRecordings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  record_ = new QCheckBox("Record dictations", this);
  record_->setObjectName("recordDictations");
  record_->setChecked(state_.recordDictations());
  connect(record_, &QCheckBox::toggled, this, [this](bool on) { state_.setRecordDictations(on); });
  column->addWidget(record_);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  path_ = new views::ElidedLabel(QString::fromStdString(services_.directory.string()), Qt::ElideMiddle, this);
  path_->setObjectName("folder");
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(mono.pointSizeF() * 0.85);
  path_->setFont(mono);
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  views::setTextColour(*path_, views::TamselTheme::text2().resolve(*this));
  row->addWidget(path_, 1);
  row->addSpacing(8);
  show_ = new QPushButton("Show in File Manager", this);
  show_->setObjectName("showInFolder");
  connect(show_, &QPushButton::clicked, this, [this] {
    if (services_.reveal) services_.reveal(services_.directory);
  });
  row->addWidget(show_);
  delete_ = new QPushButton(this);
  delete_->setObjectName("deleteRecordings");
  connect(delete_, &QPushButton::clicked, this, [this] { confirmDelete(); });
  row->addWidget(delete_);
  column->addLayout(row);

  if (services_.corpus != nullptr) {
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName("corpusDivider");
    column->addWidget(divider);
    services_.corpus->setParent(this);
    column->addWidget(services_.corpus);
  }

  stateObserver_ = state_.changes().observe([this](AppStateField field) {
    if (field != AppStateField::recordDictations) return;
    const QSignalBlocker quiet(record_);
    record_->setChecked(state_.recordDictations());
    services_.recordings.refresh();
  });
  countObserver_ = services_.recordings.changes().observe([this](DictationRecordingsCount::Field) { refresh(); });
  refresh();
}

DictationRecordingsSettings::~DictationRecordingsSettings() {
  state_.changes().remove(stateObserver_);
  services_.recordings.changes().remove(countObserver_);
}

void DictationRecordingsSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  services_.recordings.refresh();
}

void DictationRecordingsSettings::refresh() {
  const int count = services_.recordings.count();
  show_->setEnabled(count != 0);
  delete_->setEnabled(count != 0);
  delete_->setText(deleteTitle(count));
}

void DictationRecordingsSettings::confirmDelete() {
  if (confirmation_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, deleteTitle(services_.recordings.count()) + "?",
                              "They are deleted from this computer and cannot be recovered.", QMessageBox::Cancel, this);
  box->setObjectName("deleteConfirmation");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setText(box->windowTitle());
  box->setInformativeText("They are deleted from this computer and cannot be recovered.");
  auto* erase = box->addButton("Delete", QMessageBox::DestructiveRole);
  erase->setObjectName("confirmDelete");
  connect(erase, &QPushButton::clicked, this, [this] { services_.recordings.deleteAll(); });
  confirmation_ = box;
  box->open();
}

}  // namespace tamsel::app::settings_pages
