// The left-context decision as a table of (AX reading, bound application, input-method report)
// against the exact decision text.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/capture/field/left_context_gate.h"

namespace tamsel::app::field {
namespace {

using Gate = LeftContextGate;
using Selection = protocol::TamselIMEClientSelection;

InsertionContext reading(std::string before, std::int64_t length, std::optional<std::int64_t> caret,
                         std::string role = "AXTextArea") {
  return {.before = std::move(before),
          .role = std::move(role),
          .valueLength = length,
          .caret = caret,
          .caretUTF16 = caret.value_or(length)};
}

std::string numbered(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += (i > 1 ? " w" : "w") + std::to_string(i);
  return out;
}

TEST(LeftContextGate, DecisionsAndTheirAccounts) {
  const auto perfect = reading("hello there", 11, 11);
  const Selection agreeing{.location = 11, .length = 0, .textLength = 11};
  auto placeholder = InsertionContext{.role = "AXTextField", .isPlaceholder = true};
  constexpr auto big = std::numeric_limits<std::int64_t>::max();
  constexpr auto small = std::numeric_limits<std::int64_t>::min();
  const std::string axPerfect = "accessibility role=text area len=11 caret=11 sel=0 placeholder=false before=11";
  struct Case {
    const char* name;
    std::optional<InsertionContext> ax;
    std::string bound;
    std::optional<Selection> report;
    Gate::Decision expected;
  };
  const Case cases[] = {
      {"unbound", perfect, "", agreeing,
       Gate::Unknown{"unbound; " + axPerfect + "; input method len=11 sel=11,0; bound=-"}},
      {"terminal", perfect, "com.apple.Terminal", agreeing,
       Gate::Unknown{"terminal; " + axPerfect + "; input method len=11 sel=11,0; bound=com.apple.Terminal"}},
      {"Linux terminal", perfect, "org.gnome.Terminal", agreeing,
       Gate::Unknown{"terminal; " + axPerfect + "; input method len=11 sel=11,0; bound=org.gnome.Terminal"}},
      {"terminal in other letter case is no terminal", perfect, "com.apple.terminal", agreeing,
       Gate::Known{"hello there", "caret agrees; " + axPerfect + "; input method len=11 sel=11,0; bound=com.apple.terminal"}},
      {"no accessibility read", std::nullopt, "org.example.notes", std::nullopt,
       Gate::Unknown{"no accessibility read; accessibility none; input method none; bound=org.example.notes"}},
      {"web area", reading("x", 1, 1, "AXWebArea"), "org.example.notes", agreeing,
       Gate::Unknown{"not a text role; accessibility role=document web len=1 caret=1 sel=0 placeholder=false before=1; input method len=11 "
                     "sel=11,0; bound=org.example.notes"}},
      {"role nil", reading("x", 1, 1, "nil"), "org.example.notes", std::nullopt,
       Gate::Unknown{"not a text role; accessibility role=nil len=1 caret=1 sel=0 placeholder=false before=1; input method none; "
                     "bound=org.example.notes"}},
      {"placeholder", placeholder, "org.example.notes", Selection{.location = 0, .length = 0, .textLength = 0},
       Gate::Unknown{"placeholder; accessibility role=entry len=- caret=- sel=0 placeholder=true before=0; input method len=0 sel=0,0; "
                     "bound=org.example.notes"}},
      {"no report", perfect, "org.example.notes", std::nullopt,
       Gate::Unknown{"no input method report; " + axPerfect + "; input method none; bound=org.example.notes"}},
      {"length within 2", reading("a b", 100, std::nullopt), "org.example.notes",
       Selection{.location = std::nullopt, .length = std::nullopt, .textLength = 102},
       Gate::Known{"a b", "length agrees; accessibility role=text area len=100 caret=- sel=0 placeholder=false before=3; input method "
                          "len=102 sel=-,-; bound=org.example.notes"}},
      {"length 3 apart", reading("a b", 100, std::nullopt), "org.example.notes", Selection{.location = std::nullopt, .length = std::nullopt, .textLength = 103},
       Gate::Unknown{"accessibility and input method disagree; accessibility role=text area len=100 caret=- sel=0 placeholder=false before=3; input method "
                     "len=103 sel=-,-; bound=org.example.notes"}},
      {"empty client text never agrees by length", reading("", 0, std::nullopt), "org.example.notes",
       Selection{.location = std::nullopt, .length = std::nullopt, .textLength = 0},
       Gate::Unknown{"accessibility and input method disagree; accessibility role=text area len=0 caret=- sel=0 placeholder=false before=0; input method len=0 "
                     "sel=-,-; bound=org.example.notes"}},
      {"caret within 2, lengths far", reading("one two", 500, 7), "org.example.notes",
       Selection{.location = 9, .length = 0, .textLength = 1},
       Gate::Known{"one two", "caret agrees; accessibility role=text area len=500 caret=7 sel=0 placeholder=false before=7; input method "
                              "len=1 sel=9,0; bound=org.example.notes"}},
      {"extreme peer values do not wrap", reading("x", big, small), "org.example.notes",
       Selection{.location = big, .length = 0, .textLength = small},
       Gate::Unknown{"accessibility and input method disagree; accessibility role=text area len=" + std::to_string(big) + " caret=" +
                     std::to_string(small) + " sel=0 placeholder=false before=1; input method len=" + std::to_string(small) +
                     " sel=" + std::to_string(big) + ",0; bound=org.example.notes"}},
      {"white space and line breaks", reading("  first \n second  ", 18, 18), "org.example.notes",
       Selection{.location = 18, .length = 0, .textLength = 18},
       Gate::Known{"first second", "caret agrees; accessibility role=text area len=18 caret=18 sel=0 placeholder=false "
                                   "before=18; input method len=18 sel=18,0; bound=org.example.notes"}},
      {"only white space", reading(" \n\t ", 4, 4), "org.example.notes",
       Selection{.location = 4, .length = 0, .textLength = 4},
       Gate::Known{"", "caret agrees; accessibility role=text area len=4 caret=4 sel=0 placeholder=false before=4; input method len=4 "
                       "sel=4,0; bound=org.example.notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Gate::decide(c.ax, c.bound, c.report), c.expected);
  }
}

TEST(LeftContextGate, WordWindow) {
  struct Case {
    const char* name;
    std::string before;
    std::int64_t position;
    bool caretKnown;
    std::string text;
  };
  const Case cases[] = {
      {"caret at 300 drops the cut first word", "rtial one two three", 300, true, "one two three"},
      {"no caret: the value's length decides", "rtial one two", 300, false, "one two"},
      {"caret at 256 keeps it", "whole one two", 256, true, "whole one two"},
      {"200 words keep the last 30", numbered(200), 1000, true, numbered(200).substr(numbered(170).size() + 1)},
      {"a cut window of one word", "rtial", 400, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ax = reading(c.before, c.position, c.caretKnown ? std::optional<std::int64_t>(c.position) : std::nullopt);
    auto decision = Gate::decide(ax, "org.example.notes", Selection{.location = std::nullopt, .length = std::nullopt, .textLength = c.position});
    ASSERT_TRUE(std::holds_alternative<Gate::Known>(decision));
    EXPECT_EQ(std::get<Gate::Known>(decision).text, c.text);
  }
}

}  // namespace
}  // namespace tamsel::app::field
