// The snapshots' layout check: each fault it looks for, built on purpose in a small window, is found
// and names its widget; the same window built soundly has none. The reference comparison forgives
// anti-aliasing and a pixel's shift but not a changed glyph.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/reference_image.h"
#include "platform/ui/testing/view_test_kit.h"
#include "platform/ui/user_data_text.h"
#include "platform/ui/window_helpers.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::platform::ui {
namespace {

namespace kit = testing;

bool found(const std::vector<std::string>& faults, const std::string& widget, const std::string& problem) {
  return std::ranges::any_of(faults, [&](const std::string& fault) {
    return fault.starts_with(widget) && fault.find(problem) != std::string::npos;
  });
}

std::string listed(const std::vector<std::string>& faults) {
  std::string all;
  for (const auto& fault : faults) all += fault + "\n";
  return all;
}

// A layout that puts every item at the same place: overlap no one meant.
class PilingLayout final : public QLayout {
 public:
  explicit PilingLayout(QWidget* parent) : QLayout(parent) {}
  ~PilingLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return index < count() ? items_[index] : nullptr; }
  QLayoutItem* takeAt(int index) override {
    if (index >= count()) return nullptr;
    QLayoutItem* item = items_[index];
    items_.erase(items_.begin() + index);
    return item;
  }
  QSize sizeHint() const override { return {60, 20}; }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    for (QLayoutItem* item : items_) item->setGeometry(QRect(rect.topLeft(), QSize(40, 20)));
  }

 private:
  std::vector<QLayoutItem*> items_;
};

struct LayoutCheckTest : kit::ViewTest {};

TEST_F(LayoutCheckTest, EachFaultIsFoundAndNamesItsWidget) {
  QWidget window;
  window.setFixedSize(300, 240);
  auto* column = new QVBoxLayout(&window);

  auto* wrapped = new QLabel("A sentence long enough to need three or four lines at this width of the window", &window);
  wrapped->setObjectName("wrapped");
  wrapped->setWordWrap(true);
  wrapped->setFixedHeight(wrapped->fontMetrics().height());
  column->addWidget(wrapped);

  auto* cut = new QLabel("A line that is much wider than its box", &window);
  cut->setObjectName("cut");
  cut->setFixedWidth(60);
  column->addWidget(cut);

  auto* pressed = new QPushButton("Pressed text", &window);
  pressed->setObjectName("pressed");
  pressed->setFixedWidth(pressed->fontMetrics().horizontalAdvance("Pressed text") + 6);
  column->addWidget(pressed);

  auto* help = new QToolButton(&window);
  help->setObjectName("help");
  auto* menu = new QMenu(help);
  menu->addAction("Setup & Help");
  help->setMenu(menu);
  column->addWidget(help);

  auto* outside = new QLabel("x", &window);
  outside->setObjectName("outside");
  outside->setGeometry(280, 230, 40, 20);

  auto* row = new QWidget(&window);
  row->setObjectName("row");
  auto* overlapping = new PilingLayout(row);
  overlapping->addWidget(new QLabel("left", row));
  auto* right = new QLabel("right", row);
  right->setObjectName("right");
  overlapping->addWidget(right);
  column->addWidget(row);

  // A frameless search field flush with the left edge of the box drawn around it.
  auto* box = new QWidget(&window);
  auto* inBox = new QHBoxLayout(box);
  inBox->setContentsMargins(0, 0, 0, 0);
  auto* touching = new QLineEdit("Engl", box);
  touching->setObjectName("touching");
  touching->setFrame(false);
  inBox->addWidget(touching);
  column->addWidget(box);

  auto* scroll = new QScrollArea(&window);
  scroll->setObjectName("scroll");
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* wide = new QWidget;
  wide->setObjectName("wide");
  wide->setFixedSize(900, 10);
  scroll->setWidget(wide);
  column->addWidget(scroll);
  window.show();
  kit::settle();

  const auto faults = kit::layoutFaults(window);
  EXPECT_TRUE(found(faults, "wrapped (QLabel) \"A sentence", "wrapped lines need")) << listed(faults);
  EXPECT_TRUE(found(faults, "cut (QLabel)", "cut short")) << listed(faults);
  EXPECT_TRUE(found(faults, "pressed (QPushButton) \"Pressed text\"", "px from its edges")) << listed(faults);
  EXPECT_TRUE(found(faults, "QMenu in help", "\"Setup & Help\" takes its \"&\" as a mnemonic")) << listed(faults);
  EXPECT_TRUE(found(faults, "outside (QLabel)", "outside its parent's 300x240")) << listed(faults);
  EXPECT_TRUE(found(faults, "QLabel in row \"left\"", "overlaps right (QLabel)")) << listed(faults);
  EXPECT_TRUE(found(faults, "wide (QWidget)", "wider (900 px) than its scroll area's viewport")) << listed(faults);
  EXPECT_TRUE(found(faults, "touching (QLineEdit) \"Engl\"", "px from its box's left edge")) << listed(faults);
}

// A wrapped label keeps the height of its lines at each width it is given: widened, it gets shorter
// again (Qt's own height for a width never drops below the minimum set at the narrow width).
TEST_F(LayoutCheckTest, AWrappedLabelFollowsItsLinesBothWays) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  const QString text = "A sentence long enough to need many lines in a narrow window and two in a wide one";
  auto* wrapped = new QLabel(text, &window);
  keepLinesTall(*wrapped);
  column->addWidget(wrapped);
  column->addStretch(1);
  const auto lines = [&] {
    return wrapped->fontMetrics().boundingRect(QRect(0, 0, wrapped->width(), 10000), Qt::TextWordWrap, text).height();
  };
  for (int width : {140, 600, 140}) {
    window.resize(width, 400);
    window.show();
    kit::settle();
    EXPECT_NEAR(wrapped->minimumHeight(), lines(), 1) << width;
    EXPECT_NEAR(wrapped->height(), lines(), 1) << width;
  }
}

TEST_F(LayoutCheckTest, TheSoundFormsPass) {
  QWidget window;
  window.resize(300, 340);
  auto* column = new QVBoxLayout(&window);
  auto* wrapped = new QLabel("A sentence long enough to need three or four lines at this width of the window", &window);
  keepLinesTall(*wrapped);
  wrapped->setAlignment(Qt::AlignHCenter);
  column->addWidget(wrapped, 0, Qt::AlignHCenter);  // the alignment that loses its height for width
  column->addWidget(new QPushButton("Ample room", &window));
  auto* menuButton = new QToolButton(&window);
  auto* menu = new QMenu(menuButton);
  menu->addAction("Setup && Help");
  menuButton->setMenu(menu);
  column->addWidget(menuButton);
  // A framed field, and a frameless one its box keeps off the box's edge.
  column->addWidget(new QLineEdit("framed", &window));
  auto* box = new QWidget(&window);
  auto* inBox = new QHBoxLayout(box);
  inBox->setContentsMargins(8, 4, 8, 4);
  auto* padded = new QLineEdit("padded", box);
  padded->setFrame(false);
  inBox->addWidget(padded);
  column->addWidget(box);
  // A grid's shared cell is meant stacking.
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("under", &window), 0, 0);
  grid->addWidget(new QLabel("over", &window), 0, 0, Qt::AlignRight);
  column->addLayout(grid);
  window.show();
  kit::settle();
  const auto faults = kit::layoutFaults(window);
  EXPECT_TRUE(faults.empty()) << listed(faults);
}

// Letters given up for an ellipsis: only a user's data marked as such may lose them, and only with its
// whole text in its tooltip; a tooltip that explains a text ending in an ellipsis is no elision.
TEST_F(LayoutCheckTest, OnlyAUsersDataMayShowLessThanItsText) {
  enum class Shown { elidedRight, elidedMiddle, elidedForMore, wholePaintedShort, cutWithoutTip, explained };
  struct Case {
    const char* name;
    Shown shown;
    bool userData;
    bool button;
    const char* fault;  // the fault's words, or null for none
  };
  const Case cases[] = {
      {"sentence", Shown::elidedRight, false, false, "shows less than its text"},
      {"sentenceButton", Shown::elidedRight, false, true, "shows less than its text"},
      {"fileName", Shown::elidedRight, true, false, nullptr},
      {"path", Shown::elidedMiddle, true, false, nullptr},
      {"pathUnmarked", Shown::elidedMiddle, false, false, "shows less than its text"},
      {"deviceName", Shown::wholePaintedShort, true, false, nullptr},
      {"paintedSentence", Shown::wholePaintedShort, false, false, "cut short"},
      {"nameWithoutTip", Shown::cutWithoutTip, true, false, "cut short"},
      {"elidedWiderThanItsBox", Shown::elidedForMore, true, false, "cut short"},
      {"loading", Shown::explained, false, false, nullptr},
  };
  const QString whole = "Interview with the harbour master, second take.wav";
  for (const Case& c : cases) {
    QWidget window;
    window.resize(300, 60);
    auto* column = new QVBoxLayout(&window);
    QWidget* widget = nullptr;
    if (c.button)
      widget = new QPushButton(&window);
    else
      widget = new QLabel(&window);
    widget->setObjectName(c.name);
    widget->setFixedWidth(c.button ? 200 : 120);
    const auto elided = [&](Qt::TextElideMode mode) { return widget->fontMetrics().elidedText(whole, mode, 110); };
    QString text = whole;
    QString tip = whole;
    switch (c.shown) {
      case Shown::elidedRight: text = elided(Qt::ElideRight); break;
      case Shown::elidedMiddle: text = elided(Qt::ElideMiddle); break;
      case Shown::elidedForMore: text = widget->fontMetrics().elidedText(whole, Qt::ElideRight, 200); break;
      case Shown::wholePaintedShort: break;
      case Shown::cutWithoutTip: tip.clear(); break;
      case Shown::explained:
        text = "Loading…";
        tip = "Reading the speech model from the disk";
        break;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
    if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(text);
    widget->setToolTip(tip);
    if (c.userData) markUserData(*widget);
    column->addWidget(widget);
    window.show();
    kit::settle();
    const auto faults = kit::layoutFaults(window);
    if (c.fault == nullptr)
      EXPECT_TRUE(faults.empty()) << c.name << "\n" << listed(faults);
    else
      EXPECT_TRUE(found(faults, c.name, c.fault)) << c.name << "\n" << listed(faults);
  }
}

// A button that draws its own text wrapped: 20 px a line, as many lines as 200 px of text need.
class WrappingButton final : public QAbstractButton {
 public:
  WrappingButton() { setText("Custom captions"); }
  QSize sizeHint() const override { return {200, 20}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return 20 * ((200 + width - 1) / std::max(width, 1)); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

TEST_F(LayoutCheckTest, AButtonThatWrapsItsTextIsMeasuredAtItsWidth) {
  QWidget window;
  window.resize(300, 200);
  WrappingButton button;
  button.setParent(&window);
  button.setObjectName("chip");
  button.setGeometry(0, 0, 100, 40);  // narrower than its one line, two lines tall: sound
  window.show();
  kit::settle();
  EXPECT_TRUE(kit::layoutFaults(window).empty()) << listed(kit::layoutFaults(window));
  button.setGeometry(0, 0, 100, 20);
  EXPECT_TRUE(found(kit::layoutFaults(window), "chip (QAbstractButton)", "its wrapped text needs 40 px of height, it has 20"))
      << listed(kit::layoutFaults(window));
}

TEST_F(LayoutCheckTest, APanelOffItsScreenIsFoundAndKeptOnScreenMovesItBack) {
  QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  panel.setObjectName("trayPanel");
  const QRect area = panel.screen()->availableGeometry();
  panel.setGeometry(area.right() - 100, area.top() + 10, 300, 180);
  panel.show();
  kit::settle();
  EXPECT_TRUE(found(kit::layoutFaults(panel), "trayPanel (QWidget)", "outside its screen's available"));

  panel.setGeometry(keptOnScreen(panel.geometry()));
  kit::settle();
  EXPECT_TRUE(area.contains(panel.frameGeometry()));
  EXPECT_EQ(panel.width(), 300);
  EXPECT_FALSE(found(kit::layoutFaults(panel), "trayPanel", "outside its screen"));
}

QImage word(const QString& text, double dx = 0) {
  QImage image(120, 30, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.drawText(QRectF(4 + dx, 0, 116, 30), Qt::AlignVCenter, text);
  return image;
}

TEST_F(LayoutCheckTest, TheReferenceComparisonForgivesAntiAliasingButNotAChangedGlyph) {
  EXPECT_EQ(kit::changedPixels(word("Continue"), word("Continue")), 0);
  EXPECT_LE(*kit::changedPixels(word("Continue", 0.4), word("Continue")), kit::changedPixelsAllowed)
      << "a fraction of a pixel's shift re-anti-aliases the edges";
  EXPECT_GT(*kit::changedPixels(word("Contimue"), word("Continue")), kit::changedPixelsAllowed);
  EXPECT_EQ(kit::changedPixels(word("Continue"), QImage(100, 30, QImage::Format_ARGB32)), std::nullopt);
  // References are kept small; the scaled form keeps the aspect and drops an opaque image's alpha.
  const QImage scaled = kit::referenceForm(QImage(1440, 900, QImage::Format_ARGB32_Premultiplied));
  EXPECT_EQ(scaled.size(), QSize(kit::referenceSide, 300));
}

}  // namespace
}  // namespace tamsel::platform::ui
