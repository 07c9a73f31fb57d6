#include "app/settings/views/rows/microphone_selection_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include "app/settings/views/rows/microphone_selection.h"

namespace tamsel::app {

MicrophoneSelectionBar::MicrophoneSelectionBar(AppState& appState, std::vector<std::string> selected,
                                               MicrophoneSelection& selection, QWidget* parent)
    : QWidget(parent) {
  setObjectName("microphoneSelectionBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* count = new QLabel(QString("%1 selected").arg(static_cast<qlonglong>(selected.size())), this);
  count->setObjectName("selectionCount");
  QFont bold = count->font();
  bold.setPointSizeF(13);
  bold.setWeight(QFont::DemiBold);
  count->setFont(bold);
  row->addWidget(count);
  row->addStretch(1);
  const auto button = [&](const char* title, const char* name, std::function<void()> action) {
    auto* shown = new QPushButton(title, this);
    shown->setObjectName(name);
    QFont small = shown->font();
    small.setPointSizeF(11);
    shown->setFont(small);
    connect(shown, &QPushButton::clicked, this, std::move(action));
    row->addWidget(shown);
    return shown;
  };
  AppState* state = &appState;
  MicrophoneSelection* chosen = &selection;
  button("Move to Top", "moveToTop", [state, selected] { MicrophoneSelectionActions::moveToTop(*state, selected); });
  button("Keep Open", "keepOpen", [state, selected] { MicrophoneSelectionActions::setKeepOpen(*state, selected, true); });
  button("Don't Keep Open", "dontKeepOpen",
         [state, selected] { MicrophoneSelectionActions::setKeepOpen(*state, selected, false); });
  button("To Graveyard", "toGraveyard",
         [state, selected, chosen] { MicrophoneSelectionActions::toGraveyard(*state, selected, *chosen); });
  button("Cancel", "cancelSelection", [chosen] { MicrophoneSelectionActions::cancel(*chosen); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [chosen] { MicrophoneSelectionActions::cancel(*chosen); });
}

}  // namespace tamsel::app
