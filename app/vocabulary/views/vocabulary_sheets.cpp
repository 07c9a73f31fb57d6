#include "app/vocabulary/views/vocabulary_sheets.h"

#include <QVBoxLayout>

#include "app/vocabulary/views/voice_sample_sheet.h"
#include "app/vocabulary/views/word_edit_sheet.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::vocabulary {

std::string VocabularySheets::removeTitle(const std::optional<std::vector<std::string>>& list,
                                          const std::vector<std::string>& words) {
  if (!list) return {};
  if (list->size() == 1) return "Remove " + list->front() + "?";
  if (list->size() == words.size()) return "Remove all " + std::to_string(list->size()) + " words?";
  return "Remove " + std::to_string(list->size()) + " words?";
}

std::string VocabularySheets::deleteTitle(const std::optional<std::vector<std::string>>& list) {
  if (!list) return {};
  if (list->size() == 1) return "Delete " + list->front() + " for good?";
  return "Delete " + std::to_string(list->size()) + " words for good?";
}

VocabularySheets::VocabularySheets(QWidget& host, VocabularyModel& model, VoiceSheetEnvironment environment)
    : host_(host), model_(model), environment_(std::move(environment)) {
  modelListener_ = model_.addListener([this] { follow(); });
  if (auto* job = model_.job()) {
    // Not run for the values at the start: only their changes reload.
    jobDone_ = job->done();
    jobPhase_ = job->phase();
    jobListener_ = job->addListener([this, job] {
      const bool changed = job->done() != jobDone_ || job->phase() != jobPhase_;
      jobDone_ = job->done();
      jobPhase_ = job->phase();
      if (changed) model_.reload();
    });
  }
  follow();
}

VocabularySheets::~VocabularySheets() {
  *alive_ = false;
  model_.removeListener(modelListener_);
  if (auto* job = model_.job(); job && jobListener_) job->removeListener(jobListener_);
  presented_.reset();  // its closing is not the user's
  for (QWidget* open : {dialog_.data(), removeAlert_.data(), deleteAlert_.data()}) delete open;
}

void VocabularySheets::follow() {
  presentSheet();
  presentAlerts();
}

QWidget* VocabularySheets::makeSheet(const PageSheet& sheet) {
  if (sheet.kind == PageSheet::Kind::word) {
    return new WordEditSheet({.word = sheet.spelling, .model = model_, .environment = environment_,
                              .done = [this, alive = alive_] {
                                if (*alive) model_.setSheet(std::nullopt);
                              }});
  }
  return new VoiceSampleSheet({.environment = environment_, .voice = model_.voice(), .done = [this, alive = alive_](bool) {
                                 if (!*alive) return;
                                 model_.setSheet(std::nullopt);
                                 model_.reload();
                               }});
}

void VocabularySheets::presentSheet() {
  const auto& sheet = model_.sheet();
  const std::optional<std::string> id = sheet ? std::optional(sheet->id()) : std::nullopt;
  if (id == presented_ && (dialog_ || !id)) return;
  if (dialog_) {
    presented_.reset();
    // Closed after this turn: the sheet that asked may still be on the stack.
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
    content_ = nullptr;
    model_.reload();
  }
  if (!sheet) return;
  presented_ = id;
  content_ = makeSheet(*sheet);
  // The sheet's window names what it shows.
  content_->setWindowTitle(sheet->kind == PageSheet::Kind::word ? QString::fromStdString(sheet->spelling)
                                                                : QStringLiteral("Voice sample"));
  dialog_ = platform::ui::showSheet(host_, content_);
  content_->setFocus();
  // Dismissed by the platform (Escape on the dialog, its window closing): no sheet, and a reload.
  QObject::connect(dialog_, &QObject::destroyed, [this, alive = alive_, shown = *id] {
    if (!*alive || presented_ != shown) return;
    presented_.reset();
    model_.setSheet(std::nullopt);
    model_.reload();
  });
}

void VocabularySheets::presentAlerts() {
  const auto ask = [this](QPointer<QWidget>& alert, bool wanted, std::string title, const char* confirmTitle, auto act) {
    if (!wanted) {
      if (QWidget* open = alert.data()) {
        alert = nullptr;
        open->close();  // another view cleared the list
      }
      return;
    }
    if (alert) return;
    alert = platform::ui::confirm(&host_,
                                  {.title = QString::fromStdString(title), .message = {}, .confirmTitle = confirmTitle,
                                   .cancelTitle = "Cancel", .destructive = true},
                                  [this, alive = alive_, act](bool confirmed) {
                                    if (*alive) act(confirmed);
                                  });
  };
  ask(removeAlert_, model_.confirmRemove().has_value(), removeTitle(model_.confirmRemove(), model_.words()), "Remove",
      [this](bool confirmed) {
        removeAlert_ = nullptr;
        const auto list = model_.confirmRemove();
        model_.setConfirmRemove(std::nullopt);  // first, so that the reloads below ask nothing again
        if (confirmed && list) model_.removeWords(*list);
        model_.reload();
      });
  ask(deleteAlert_, model_.confirmDelete().has_value(), deleteTitle(model_.confirmDelete()), "Delete", [this](bool confirmed) {
    deleteAlert_ = nullptr;
    const auto list = model_.confirmDelete();
    model_.setConfirmDelete(std::nullopt);
    if (confirmed && list) model_.deletePermanently(*list);
    model_.reload();
  });
}

VocabularyWordSnapshot::VocabularyWordSnapshot(std::string word, std::optional<std::filesystem::path> take, bool confirmRemove,
                                               VocabularyModel::Environment page, VoiceSheetEnvironment environment,
                                               QWidget* parent)
    : QWidget(parent), model_(std::make_unique<VocabularyModel>(std::move(page))) {
  setObjectName("vocabularyWordSnapshot");
  resize(560, 520);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  sheet_ = new WordEditSheet({.word = std::move(word), .model = *model_, .environment = std::move(environment), .done = [] {},
                              .preview = std::move(take), .previewConfirmRemove = confirmRemove},
                             this);
  layout->addWidget(sheet_, 0, Qt::AlignTop);
}

VocabularyWordSnapshot::~VocabularyWordSnapshot() { delete sheet_; }  // the sheet goes before its model

}  // namespace tamsel::app::vocabulary
