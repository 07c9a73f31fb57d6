// The snapshots' contrast measure: text and controls' edges measured on the pixels a tree drew, each
// fault naming its widget and colours; disabled, covered, clipped and faded-out widgets left out; and the application's
// style keeps check boxes and fields apart from a dark card, where Fusion's own edge is lost.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "platform/ui/testing/contrast_check.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

namespace kit = testing;

struct ContrastCheckTest : kit::ViewTest {};

std::vector<std::string> measured(QWidget& window) {
  window.show();
  kit::settle();
  return kit::contrastFaults(window, kit::image(window));
}

bool names(const std::vector<std::string>& faults, const std::string& widget, const std::string& problem) {
  return std::ranges::any_of(faults, [&](const std::string& fault) {
    return fault.starts_with(widget) && fault.find(problem) != std::string::npos;
  });
}

TEST_F(ContrastCheckTest, TheRatioRunsFromOneToTwentyOne) {
  EXPECT_DOUBLE_EQ(kit::contrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(kit::contrastRatio(QColor(0x777777), QColor(0x777777)), 1.0);
  // The dark card's unchecked box of Fusion, and the banner's second line that prompted the check.
  EXPECT_NEAR(kit::contrastRatio(QColor(0x272727), QColor(0x1E1E20)), 1.11, 0.01);
  EXPECT_NEAR(kit::contrastRatio(QColor(0x6E5621), QColor(0xEEAF22)), 3.6, 0.05);
}

TEST_F(ContrastCheckTest, TextIsHeldToItsSizesRatio) {
  struct Case {
    const char* ink;
    const char* ground;
    int pixels;
    bool bold;
    bool fault;
  };
  // Secondary grey on the light paper is 4.32:1: short of body text's 4.5, enough for large text's 3.
  for (const Case& c : {Case{"#6E6E6E", "#ECECEC", 13, false, true}, Case{"#595959", "#ECECEC", 13, false, false},
                        Case{"#6E6E6E", "#ECECEC", 26, false, false}, Case{"#6E6E6E", "#ECECEC", 20, true, false},
                        Case{"#6E6E6E", "#ECECEC", 20, false, true}, Case{"#FCFCFC", "#1E1E20", 13, false, false}}) {
    QWidget window;
    window.resize(320, 80);
    auto* label = new QLabel("Check for updates automatically", &window);
    label->setObjectName("line");
    label->setGeometry(10, 10, 300, 50);
    QFont font = label->font();
    font.setPixelSize(c.pixels);
    font.setBold(c.bold);
    label->setFont(font);
    label->setStyleSheet(QString("color: %1; background: %2;").arg(c.ink, c.ground));
    const auto faults = measured(window);
    EXPECT_EQ(names(faults, "line (QLabel)", "its text is " + std::string(c.ink) + " on " + c.ground), c.fault)
        << c.ink << " on " << c.ground << " at " << c.pixels << " px" << (c.bold ? " bold" : "");
  }
}

TEST_F(ContrastCheckTest, DisabledCoveredClippedAndFadedWidgetsAreLeftOut) {
  QWidget window;
  window.resize(320, 160);
  window.setStyleSheet("background: #ECECEC;");
  auto* faint = new QLabel("Faint", &window);
  faint->setObjectName("faint");
  faint->setStyleSheet("color: #C0C0C0;");
  faint->setGeometry(10, 10, 300, 30);
  auto* disabled = new QLabel("Not now", &window);
  disabled->setObjectName("disabled");
  disabled->setStyleSheet("color: #C0C0C0;");
  disabled->setGeometry(10, 50, 300, 30);
  disabled->setEnabled(false);
  auto* hidden = new QLabel("Under the sheet", &window);
  hidden->setObjectName("covered");
  hidden->setGeometry(10, 90, 300, 30);
  auto* sheet = new QLabel("", &window);  // stacked above, and drawn in the covered one's colour
  sheet->setAutoFillBackground(true);
  sheet->setGeometry(0, 85, 320, 35);
  // A line scrolled half out of its box, and a note faded out between its showings.
  auto* box = new QWidget(&window);
  box->setGeometry(0, 0, 320, 8);
  auto* cut = new QLabel("Half out", box);
  cut->setObjectName("halfOut");
  cut->setStyleSheet("color: #C0C0C0;");
  cut->setGeometry(10, 4, 300, 30);
  auto* note = new QLabel("+10 s", &window);
  note->setObjectName("fadedNote");
  note->setStyleSheet("color: #C0C0C0;");
  note->setGeometry(10, 125, 100, 30);
  auto* fade = new QGraphicsOpacityEffect(note);
  fade->setOpacity(0);
  note->setGraphicsEffect(fade);
  const auto faults = measured(window);
  EXPECT_TRUE(names(faults, "faint (QLabel)", "its text is #C0C0C0 on #ECECEC"));
  for (const char* left : {"disabled", "covered", "halfOut", "fadedNote"}) EXPECT_FALSE(names(faults, left, "")) << left;
}

// A dark card, as the settings rows lay their controls on.
QPalette darkCard() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x1E1E20));
  palette.setColor(QPalette::Base, QColor(0x272727));
  palette.setColor(QPalette::Button, QColor(0x272727));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, QColor(0xFCFCFC));
  return palette;
}

TEST_F(ContrastCheckTest, FusionsEdgesAreLostOnADarkCardAndTheApplicationsStyleKeepsThem) {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  for (const bool plainFusion : {true, false}) {
    QWidget window;
    window.setPalette(darkCard());
    window.setAutoFillBackground(true);
    window.resize(320, 90);
    auto* column = new QVBoxLayout(&window);
    auto* box = new QCheckBox("Duck other apps while dictating");
    box->setObjectName("duck");
    auto* field = new QLineEdit("https://hub.example");
    field->setObjectName("hub");
    column->addWidget(box);
    column->addWidget(field);
    if (plainFusion) {
      box->setStyle(fusion.get());
      field->setStyle(fusion.get());
    }
    const auto faults = measured(window);
    EXPECT_EQ(names(faults, "duck (QCheckBox)", "its indicator is"), plainFusion) << plainFusion;
    EXPECT_EQ(names(faults, "hub (QLineEdit)", "its frame is"), plainFusion) << plainFusion;
    EXPECT_FALSE(names(faults, "duck", "its text is"));
  }
}

}  // namespace
}  // namespace tamsel::platform::ui
