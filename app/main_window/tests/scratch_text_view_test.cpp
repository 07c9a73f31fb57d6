#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTest>
#include <QTextCursor>

#include "app/main_window/scratch_text_view.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;

// A host with its own bound text and content flag, as the overview and the report window hold them.
class ScratchTest : public kit::ViewTest {
 protected:
  ScratchTextView& make(std::string text = {}, int focusRequest = 0) {
    bound = std::move(text);
    scratch = std::make_unique<ScratchTextView>(inputs(focusRequest));
    scratch->resize(400, 200);
    scratch->show();
    kit::settle();
    return *scratch;
  }
  ScratchTextView::Inputs inputs(int focusRequest = 0, double bottomInset = 0) {
    ScratchTextView::Inputs in;
    in.text = {[this] { return bound; }, [this](std::string value) { bound = std::move(value); }};
    in.hasContent = Binding<bool>{[this] { return hasContent; }, [this](bool value) {
                                    hasContent = value;
                                    ++contentWrites;
                                  }};
    in.caret = &caret;
    in.focusRequest = focusRequest;
    in.bottomInset = bottomInset;
    return in;
  }
  // The host's text changed from outside (an undelivered dictation, a clear).
  void hostSets(std::string text) {
    bound = std::move(text);
    scratch->update();
    kit::settle();
  }
  void compose(const QString& marked, int cursor = -1) {
    QList<QInputMethodEvent::Attribute> attributes;
    if (cursor >= 0) attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1, QVariant());
    QInputMethodEvent event(marked, attributes);
    QApplication::sendEvent(&view(), &event);
    kit::settle();
  }
  void commit(const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(&view(), &event);
    kit::settle();
  }
  SealedTextView& view() { return scratch->textView(); }
  QString shown() { return view().toPlainText(); }

  std::string bound;
  bool hasContent = false;
  int contentWrites = 0;
  ScratchCaret caret;
  std::unique_ptr<ScratchTextView> scratch;
};

TEST_F(ScratchTest, MarkedTextCountsAsContentAndEqualReportsWriteNothing) {
  make();
  EXPECT_FALSE(hasContent);
  compose("hel");
  EXPECT_TRUE(hasContent) << "an empty view with marked text has content";
  const int writes = contentWrites;
  compose("hell");
  EXPECT_EQ(contentWrites, writes) << "a further true writes nothing";
  compose("");
  EXPECT_FALSE(hasContent);
  EXPECT_EQ(bound, "") << "marked text never reaches the binding";
  commit("hello");
  EXPECT_EQ(bound, "hello");
  EXPECT_TRUE(hasContent);
}

TEST_F(ScratchTest, TheHostsTextIsAppliedWithTheCaretAtTheEndUnlessAComposition) {
  make("first");
  hostSets("second line");
  EXPECT_EQ(shown(), "second line");
  EXPECT_EQ(view().textCursor().position(), 11);
  EXPECT_TRUE(hasContent);

  const int skipped = SealedTextView::resetsSkipped;
  compose("dic");
  hostSets("second line\nkept");
  EXPECT_EQ(shown(), "second line") << "the view and its composition stay untouched";
  EXPECT_EQ(view().markedText(), "dic");
  EXPECT_EQ(SealedTextView::resetsSkipped, skipped + 1);
}

TEST_F(ScratchTest, AnUndeliveredDictationAddedDuringACompositionSurvivesTheCommit) {
  struct Case {
    const char* name;
    std::string before, added, committed, after;
  } cases[] = {
      {"appended after the composed result", "Hello ", "Hello Undelivered.", "world ", "Hello world Undelivered."},
      {"a text that does not extend the view's replaces it", "Hello ", "", "world ", ""},
      {"an empty view", "", "Undelivered.", "Hi ", "Hi Undelivered."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.before);
    view().moveCursor(QTextCursor::End);
    compose("wor");
    hostSets(c.added);
    compose("worl");
    EXPECT_EQ(bound, c.added) << "an edit during the composition never writes back a text without it";
    commit(QString::fromStdString(c.committed));
    EXPECT_EQ(shown().toStdString(), c.after);
    EXPECT_EQ(bound, c.after);
    EXPECT_FALSE(view().hasMarkedText());
  }
}

TEST_F(ScratchTest, CaretAtTheLineEndAtTheMarkedEndAndInAnEmptyView) {
  make();
  const QRectF empty = view().caretRect();
  EXPECT_DOUBLE_EQ(empty.height(), 14 * 1.4) << "19.6 points in an empty view";
  EXPECT_NEAR(caret.rect().y(), view().height() - (14 + 19.6), 1) << "y up from the scroll area's bottom edge";

  hostSets("hello");
  const QFontMetricsF metrics(view().font());
  const QRectF end = view().caretRect();
  EXPECT_NEAR(end.x(), 14 + metrics.horizontalAdvance("hello"), 1.5) << "the right edge of the last glyph";
  EXPECT_NEAR(end.height(), 14 * 1.55, 0.01);

  compose("world", 1);
  EXPECT_NEAR(view().caretRect().x(), 14 + metrics.horizontalAdvance("helloworld"), 2) << "the end of the marked text";
  compose("");

  hostSets("a\nb");
  QTextCursor first = view().textCursor();
  first.setPosition(0);
  view().setTextCursor(first);
  const double y0 = view().caretRect().y();
  first.setPosition(2);
  view().setTextCursor(first);
  EXPECT_NEAR(view().caretRect().y() - y0, 14 * 1.55, 0.05) << "every line exactly size × multiple high";
}

TEST_F(ScratchTest, OnlyARaisedFocusCounterFocusesAndBottomInsetIsSetOnce) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* other = new QLineEdit(&window);  // where the window's focus starts
  column->addWidget(other);
  make({}, 4);
  column->addWidget(scratch.get());
  window.resize(420, 260);
  window.show();
  kit::settle();
  window.activateWindow();
  kit::settle();
  other->setFocus();
  kit::settle();
  EXPECT_FALSE(view().hasFocus()) << "a counter present at creation does not focus";
  scratch->update(inputs(4));
  kit::settle();
  EXPECT_FALSE(view().hasFocus());
  scratch->update(inputs(5));
  kit::settle();
  EXPECT_TRUE(view().hasFocus());

  scratch->update(inputs(5, 40));
  EXPECT_EQ(view().bottomInset(), 40);
  view().setBottomInset(0);  // an equal value is not set again
  scratch->update(inputs(5, 40));
  EXPECT_EQ(view().bottomInset(), 0);
  scratch->setParent(nullptr);
}

TEST_F(ScratchTest, TheCoordinatorAsksWhetherTheFocusedViewRecordsForAReport) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* other = new QLineEdit(&window);
  auto* sealed = new SealedTextView(&window);
  column->addWidget(other);
  column->addWidget(sealed);
  window.show();
  window.activateWindow();
  sealed->recordsForReport = true;
  other->setFocus();
  kit::settle();
  EXPECT_FALSE(SealedTextView::focusedRecordsForReport()) << "another field has the focus";
  sealed->setFocus();
  kit::settle();
  EXPECT_TRUE(SealedTextView::focusedRecordsForReport());
  sealed->recordsForReport = false;
  EXPECT_FALSE(SealedTextView::focusedRecordsForReport());
}

TEST_F(ScratchTest, Snapshots) {
  make();
  kit::snapshot(*scratch, "scratchpad", "empty");
  hostSets("Dictated into the Scratchpad.\nA second line.");
  compose("provisional");
  kit::snapshot(*scratch, "scratchpad", "filled_with_marked_text");
}

}  // namespace
}  // namespace tamsel::app::main_window
