#pragma once
// The vocabulary section's rows over the page model: the add row, the voice-sample offer and row,
// one row per word (its audio icon, spelling, waveform or dashed line, "Edit" and a context menu;
// or, while its removal is confirmed, "Remove %@?" with "Remove" and "Keep"), and the removed words
// with restore and delete. Each row listens to the model while it lives and redraws on its changes;
// every action goes through the model. Interactive widgets carry object names. Main thread.
#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "app/vocabulary/vocabulary_model.h"
#include "app/vocabulary/voice/clip_player.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace tamsel::app::vocabulary {

// A row over the model: while it lives it hears the model's changes and builds its content afresh
// whenever what it shows (its signature) differs from what it last built.
class ModelRow : public QWidget {
 public:
  ModelRow(VocabularyModel& model, QWidget* parent);
  ~ModelRow() override;
  VocabularyModel& model() const { return model_; }

 protected:
  // Called by the subclass's constructor once it is complete.
  void start();
  virtual std::string signature() const = 0;
  virtual void build(QVBoxLayout& content) = 0;
  // On every change of the model; rebuilds when the signature changed.
  virtual void changed();
  VocabularyModel& model_;

 private:
  std::uint64_t listener_ = 0;
  QVBoxLayout* content_ = nullptr;
  std::optional<std::string> built_;
};

class VocabularyAddRow : public ModelRow {
 public:
  VocabularyAddRow(VocabularyModel& model, QWidget* parent = nullptr);
  QLineEdit& field() const { return *field_; }

 private:
  std::string signature() const override { return {}; }
  void build(QVBoxLayout& content) override;
  void changed() override;
  QLineEdit* field_ = nullptr;
  QPushButton* add_ = nullptr;
  std::int64_t focusSeen_ = 0;
};

class VoiceSampleOffer : public ModelRow {
 public:
  VoiceSampleOffer(VocabularyModel& model, QWidget* parent = nullptr);

 private:
  std::string signature() const override;
  void build(QVBoxLayout& content) override;
};

class VoiceSampleRow : public ModelRow {
 public:
  VoiceSampleRow(VocabularyModel& model, std::shared_ptr<ClipPlayer> player, QWidget* parent = nullptr);

 private:
  std::string signature() const override;
  void build(QVBoxLayout& content) override;
  std::shared_ptr<ClipPlayer> player_;
};

class WordRow : public ModelRow {
 public:
  WordRow(VocabularyModel& model, std::string word, std::shared_ptr<ClipPlayer> player, QWidget* parent = nullptr);
  const std::string& word() const { return word_; }
  bool confirming() const { return model_.removing() == word_; }
  // The context menu: "Edit…", "Play", a divider, "Remove…".
  QMenu* menu() const { return menu_; }
  void play();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::string signature() const override;
  void build(QVBoxLayout& content) override;
  std::string word_;
  std::shared_ptr<ClipPlayer> player_;
  QMenu* menu_ = nullptr;
};

class VocabularyRemovedRow : public ModelRow {
 public:
  VocabularyRemovedRow(VocabularyModel& model, QWidget* parent = nullptr);

 private:
  std::string signature() const override;
  void build(QVBoxLayout& content) override;
};

}  // namespace tamsel::app::vocabulary
