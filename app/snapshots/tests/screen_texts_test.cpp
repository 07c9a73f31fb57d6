// The text walk's reader: the texts a widget tree holds, and the words of another system among them.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/snapshots/screen_texts.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

using Strings = std::vector<std::string>;

TEST(ScreenTexts, ReadsEveryKindOfTextUnderTheRoot) {
  platform::ui::testing::app();
  QWidget root;
  root.setWindowTitle("Window");
  auto* layout = new QVBoxLayout(&root);
  auto* label = new QLabel("A label");
  label->setToolTip("Its tip");
  layout->addWidget(label);
  auto* button = new QPushButton("Press");
  button->setAccessibleName("Spoken");
  layout->addWidget(button);
  auto* field = new QLineEdit;
  field->setPlaceholderText("Type here");
  layout->addWidget(field);
  auto* menu = new QMenu(&root);
  menu->addAction("Inner item");
  auto* item = new QAction("Outer item", &root);
  item->setMenu(menu);
  button->addAction(item);
  layout->addWidget(new QLabel("  "));  // blank: not a text
  EXPECT_EQ(screenTexts(root), (Strings{"Window", "A label", "Its tip", "Press", "Spoken", "Outer item", "Inner item",
                                        "Type here", "Inner item"}));
}

TEST(ScreenTexts, FindsTheWordsOfAnotherSystemAndOnlyThem) {
  struct Case {
    std::string_view text;
    Strings found;
  };
  for (const Case& c : {Case{"Show in Finder", {"Finder"}},
                        Case{"Recognized on this Mac.", {"Mac"}},
                        Case{"Mac", {"Mac"}},
                        Case{"Show Tamsel in the Dock", {"Dock"}},
                        Case{"Every device macOS reports", {"macOS"}},
                        Case{"Settings (⌘,)", {"⌘"}},
                        Case{"right ⌥", {"⌥"}},
                        Case{"this Mac's Finder", {"Mac", "Finder"}},
                        Case{"Dictate with fn", {"fn"}},
                        Case{"IME REGISTER: TISSelectInputSource result=0", {"TIS"}},
                        Case{"Hold the Option key", {"Option key"}},
                        Case{"RivodArizo All", {"RivodArizo"}},
                        Case{"fnmatch, LATIS, Speak it with the espeak-ng voice", {}},
                        Case{"Show in Files on this computer", {}},
                        Case{"machine, macro, docked, Docker, iMac, MacBook, Ctrl+Alt+Super+V", {}}}) {
    EXPECT_EQ(foreignSystemWords(c.text), c.found) << c.text;
  }
}

}  // namespace
}  // namespace tamsel::app::snapshots
