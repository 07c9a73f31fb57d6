#include "app/vocabulary/views/vocabulary_row_maker.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>

#include "app/views/kit/action_button.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/palette.h"
#include "app/vocabulary/views/vocabulary_rows.h"

namespace tamsel::app::vocabulary {

namespace {

using views::actionButton;
using views::SettingLine;

QString itemTr(const char* text) { return QCoreApplication::translate("VocabularyItems", text); }

// A switch bound to one of the model's two settings.
QCheckBox* toggle(const char* name, bool on, std::function<void(bool)> set) {
  auto* made = new QCheckBox;
  made->setObjectName(name);
  made->setChecked(on);
  QObject::connect(made, &QCheckBox::toggled, made, std::move(set));
  return made;
}

}  // namespace

VocabularyModel::RowMaker vocabularyRows(VocabularyModel& model, std::shared_ptr<ClipPlayer> player) {
  return [&model, player](VocabularyRow row, const std::string& word) -> SettingsItem::Row {
    VocabularyModel* page = &model;
    switch (row) {
      case VocabularyRow::use:
        return [page](QWidget* parent) -> QWidget* {
          auto* on = toggle("useToggle", page->enabled(), [page](bool value) { page->setEnabled(value); });
          return new SettingLine({.icon = "text.book.closed", .title = itemTr("Use my vocabulary when dictating").toStdString(),
                                  .detail = itemTr("Beta").toStdString()},
                                 on, parent);
        };
      case VocabularyRow::reuse:
        return [page](QWidget* parent) -> QWidget* {
          auto* on = toggle("reuseToggle", page->reuseComputation(), [page](bool value) { page->setReuseComputation(value); });
          return new SettingLine({.icon = "bolt", .title = itemTr("Reuse the vocabulary's computation").toStdString(),
                                  .detail = itemTr("Dictation starts faster. Turn off to compare.").toStdString()},
                                 on, parent);
        };
      case VocabularyRow::add:
        return [page](QWidget* parent) -> QWidget* { return new VocabularyAddRow(*page, parent); };
      case VocabularyRow::cloneAll:
        return [page](QWidget* parent) -> QWidget* {
          const QString title = itemTr("%1 without audio").arg(page->wordsWithoutVoice().size());
          return new SettingLine({.icon = "circle.dashed", .title = title.toStdString()},
                                 actionButton(itemTr("Speak them all"), "cloneAllButton", [page] { page->cloneAll(); }), parent);
        };
      case VocabularyRow::sample:
        return [page, player](QWidget* parent) -> QWidget* { return new VoiceSampleRow(*page, player, parent); };
      case VocabularyRow::sampleOffer:
        return [page](QWidget* parent) -> QWidget* { return new VoiceSampleOffer(*page, parent); };
      case VocabularyRow::cloning:
        return [page](QWidget* parent) -> QWidget* {
          const std::int64_t done = page->job() ? page->job()->done() : 0;
          const std::int64_t total = page->job() ? page->job()->total() : 0;
          auto* bar = new QProgressBar;
          bar->setObjectName("cloningProgress");
          bar->setFixedWidth(120);
          bar->setTextVisible(false);
          bar->setRange(0, static_cast<int>(std::max<std::int64_t>(total, 1)));
          bar->setValue(static_cast<int>(done));
          return new SettingLine({.icon = "sparkles", .title = itemTr("The espeak-ng voice").toStdString(),
                                  .detail = itemTr("%1 of %2").arg(done).arg(total).toStdString()},
                                 bar, parent);
        };
      case VocabularyRow::word:
        return [page, player, word](QWidget* parent) -> QWidget* { return new WordRow(*page, word, player, parent); };
      case VocabularyRow::removed:
        return [page](QWidget* parent) -> QWidget* { return new VocabularyRemovedRow(*page, parent); };
      case VocabularyRow::removeAll:
        return [page](QWidget* parent) -> QWidget* {
          auto* remove = actionButton(itemTr("Remove all…"), "removeAllButton", [page] { page->setConfirmRemove(page->words()); });
          remove->setStyleSheet(QStringLiteral("color: %1").arg(views::TamselTheme::danger().resolve(*remove).name()));
          return new SettingLine({.icon = "trash", .title = itemTr("Remove all words").toStdString()}, remove, parent);
        };
      case VocabularyRow::help:
        return [](QWidget* parent) -> QWidget* {
          return new views::SettingAnswer(itemTr("Teach Tamsel a word").toStdString(),
                                                 itemTr(std::string(VocabularyModel::helpText).c_str()).toStdString(), nullptr, parent);
        };
    }
    return {};
  };
}

}  // namespace tamsel::app::vocabulary
