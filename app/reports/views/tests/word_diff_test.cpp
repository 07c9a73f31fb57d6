// The word diff: the cases that show its rules as one table, a property check against an
// independent longest-common-subsequence program, and the styled text the view shows.
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "app/reports/views/word_diff.h"
#include "app/reports/views/word_diff_text.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::reports_views {
namespace {

using Kind = WordDiff::Part::Kind;
using P = WordDiff::Part;
P same(std::string w) { return {Kind::same, std::move(w)}; }
P removed(std::string w) { return {Kind::removed, std::move(w)}; }
P added(std::string w) { return {Kind::added, std::move(w)}; }

TEST(WordDiff, PartsFollowTheTableAndItsTieBreak) {
  struct Case {
    const char* name;
    std::string oldText, newText;
    std::vector<P> parts;
  };
  const std::vector<Case> cases{
      {"both empty", "", "", {}},
      {"whitespace only", " \t\n", "\u00a0\u2009\u2028", {}},
      {"old empty", "", "a b", {added("a"), added("b")}},
      {"new empty", "a b", "  ", {removed("a"), removed("b")}},
      {"spacing differs", "a  b\nc", "\u2003a b\u2029c ", {same("a"), same("b"), same("c")}},
      {"replacement", "a b c", "a x c", {same("a"), removed("b"), added("x"), same("c")}},
      {"swap", "a b", "b a", {removed("a"), same("b"), added("a")}},
      {"run replaced", "a b c", "x y", {removed("a"), removed("b"), removed("c"), added("x"), added("y")}},
      {"case counts", "Hello world", "hello world", {removed("Hello"), added("hello"), same("world")}},
      {"punctuation counts", "yes, sir", "yes sir", {removed("yes,"), added("yes"), same("sir")}},
      {"repeated words", "the the cat", "the cat the", {same("the"), removed("the"), same("cat"), added("the")}},
      {"canonical equivalence keeps the old spelling", "caf\u00e9 noir", "cafe\u0301 noir", {same("caf\u00e9"), same("noir")}},
  };
  for (const Case& c : cases) EXPECT_EQ(WordDiff::parts(c.oldText, c.newText), c.parts) << c.name;
  EXPECT_EQ(WordDiff::inserted("I like cats", "I really like big cats"), (std::vector<std::string>{"really", "big"}));
  EXPECT_EQ(WordDiff::inserted("a", "b a b"), (std::vector<std::string>{"b", "b"}));
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(WordDiff, KeepsAsManyWordsAsTheLongestCommonSubsequenceOfAnIndependentProgram) {
  std::mt19937 random(105);
  const std::vector<std::string> vocabulary{"a", "b", "c", "d", "e", "the", "cat"};
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases;
  for (int i = 0; i < 300; ++i) {
    auto list = [&] {
      std::vector<std::string> words(random() % 12);
      for (auto& w : words) w = vocabulary[random() % vocabulary.size()];
      return words;
    };
    cases.emplace_back(list(), list());
  }
  platform::testing::TempFolder folder{"word-diff"};
  const auto input = folder.path() / "cases.txt";
  {
    std::ofstream out(input);
    for (const auto& [o, n] : cases) out << joined(o) << '\n' << joined(n) << '\n';
  }
  const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("app/reports/views/tests/lcs_reference.py") + " '" + input.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::vector<std::size_t> reference;
  char line[64];
  while (std::fgets(line, sizeof line, pipe.get())) reference.push_back(std::stoul(line));
  ASSERT_EQ(reference.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [o, n] = cases[i];
    const auto parts = WordDiff::parts(joined(o), joined(n));
    std::vector<std::string> oldSide, newSide, addedWords;
    std::size_t kept = 0;
    for (const auto& p : parts) {
      if (p.kind != Kind::added) oldSide.push_back(p.word);
      if (p.kind != Kind::removed) newSide.push_back(p.word);
      if (p.kind == Kind::same) ++kept;
      if (p.kind == Kind::added) addedWords.push_back(p.word);
    }
    EXPECT_EQ(kept, reference[i]) << joined(o) << " | " << joined(n);
    EXPECT_EQ(oldSide, o);
    EXPECT_EQ(newSide, n);
    EXPECT_EQ(WordDiff::inserted(joined(o), joined(n)), addedWords);
  }
}

struct WordDiffTextTest : platform::ui::testing::ViewTest {};

TEST_F(WordDiffTextTest, StylesRemovedAndAddedWordsAndSeparatesPartsByOnePlainSpace) {
  WordDiffText view("a b c", "a x c");
  // Read back through Qt's own rich-text parser: the fragments and their formats as shown.
  QTextDocument document;
  document.setHtml(view.text());
  struct Run {
    QString text;
    bool struck;
    QColor foreground, background;
  };
  std::vector<Run> runs;
  for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    const QTextCharFormat format = f.charFormat();
    runs.push_back({f.text(), format.fontStrikeOut(),
                    format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor(),
                    format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color() : QColor()});
  }
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].text, "a ");
  EXPECT_EQ(runs[1].text, "\u2009b\u2009");
  EXPECT_TRUE(runs[1].struck);
  EXPECT_EQ(runs[1].foreground, QColor(163, 50, 36));
  EXPECT_EQ(runs[1].background, QColor(252, 238, 236));
  EXPECT_EQ(runs[2].text, " ");
  EXPECT_FALSE(runs[2].background.isValid());
  EXPECT_EQ(runs[3].text, "\u2009x\u2009");
  EXPECT_FALSE(runs[3].struck);
  EXPECT_EQ(runs[3].foreground, QColor(34, 105, 58));
  EXPECT_EQ(runs[3].background, QColor(231, 243, 233));
  EXPECT_EQ(runs[4].text, " c");
  EXPECT_TRUE(WordDiffText::html("", " ").isEmpty());
  view.resize(400, 30);
  platform::ui::testing::snapshot(view, "report_window", "word_diff");
}

}  // namespace
}  // namespace tamsel::app::reports_views
