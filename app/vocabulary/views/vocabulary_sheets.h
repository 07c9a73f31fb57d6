#pragma once
// VocabularySheets: what the vocabulary page presents over the settings window. It follows the page
// model: `sheet` shows the word edit sheet or the voice sample sheet (replaced when its identity
// changes, dismissed when cleared; any dismissal clears `sheet` and reloads the page), and the
// removal and deletion lists ask for confirmation (each way of closing clears its list). While the
// clone job makes progress (`done`, `phase`) the page reloads. It adds no view to the window.
//
// VocabularyWordSnapshot draws one word's edit sheet over a page model of its own, for the
// diagnostics tools' screenshots. Main thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/vocabulary/views/voice_sheet_environment.h"
#include "app/vocabulary/vocabulary_model.h"

namespace tamsel::app::vocabulary {

class VocabularySheets {
 public:
  // The alerts' titles, from their lists and the page's words.
  static std::string removeTitle(const std::optional<std::vector<std::string>>& list, const std::vector<std::string>& words);
  static std::string deleteTitle(const std::optional<std::vector<std::string>>& list);

  VocabularySheets(QWidget& host, VocabularyModel& model, VoiceSheetEnvironment environment);
  ~VocabularySheets();
  VocabularySheets(const VocabularySheets&) = delete;
  VocabularySheets& operator=(const VocabularySheets&) = delete;

  // The presented sheet's content and the open alerts (null when none).
  QWidget* sheet() const { return content_; }
  QWidget* removeAlert() const { return removeAlert_; }
  QWidget* deleteAlert() const { return deleteAlert_; }

 private:
  void follow();
  void presentSheet();
  void presentAlerts();
  QWidget* makeSheet(const PageSheet& sheet);

  QWidget& host_;
  VocabularyModel& model_;
  VoiceSheetEnvironment environment_;
  std::uint64_t modelListener_ = 0, jobListener_ = 0;
  std::int64_t jobDone_ = 0;
  RivodArizoJob::Phase jobPhase_ = RivodArizoJob::Phase::idle;
  std::optional<std::string> presented_;
  QPointer<QWidget> dialog_;
  QPointer<QWidget> content_;
  QPointer<QWidget> removeAlert_, deleteAlert_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The word edit sheet of `word` drawn alone (560 × 520): `take` shown as a new take, optionally with
// the removal confirmation open.
class VocabularyWordSnapshot : public QWidget {
 public:
  VocabularyWordSnapshot(std::string word, std::optional<std::filesystem::path> take, bool confirmRemove,
                         VocabularyModel::Environment page, VoiceSheetEnvironment environment, QWidget* parent = nullptr);
  ~VocabularyWordSnapshot() override;
  VocabularyModel& model() { return *model_; }
  QWidget* sheet() const { return sheet_; }

 private:
  std::unique_ptr<VocabularyModel> model_;
  QWidget* sheet_ = nullptr;
};

}  // namespace tamsel::app::vocabulary
