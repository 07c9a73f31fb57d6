// The text around the caret: cuts, placeholders, format characters and surrogate pairs, the
// password refusal and what reaches the log, against a scripted interface (raw ranges as a peer
// may report them) and the in-memory desktop.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/capture/field/focused_field_context.h"
#include "app/capture/field/tests/scripted_desk.h"
#include "ime-model/text/unicode_text.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/sim/desk_text.h"

namespace tamsel::app::field {
namespace {

namespace ax = platform::accessibility;
using testing::ScriptedAccessibility;
using testing::ScriptedWorkspace;
namespace unicode = ime_model::unicode;
using testing::targetField;
using testing::targetPid;

struct Lines {
  std::vector<std::string> all;
  FieldLog log(bool keepUserText = false) {
    return {.text = [this](std::string_view line) { all.emplace_back(line); }, .keepUserText = keepUserText};
  }
  std::string find(std::string_view prefix) const {
    for (const auto& line : all) {
      if (line.starts_with(prefix)) return line;
    }
    return {};
  }
  bool mention(std::string_view text) const {
    for (const auto& line : all) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

std::u16string digits(std::size_t n) {
  std::u16string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char16_t>(u'0' + i % 10);
  return out;
}

std::string utf8(std::u16string_view units) { return unicode::toUTF8(units); }

// The target's focused field with its role, value and (when given) selected range.
void scriptField(ScriptedAccessibility& access, std::u16string role, std::u16string value,
                 std::optional<ax::TextRange> range) {
  access.focus(targetPid, targetField);
  access.set(targetField, ax::AXNames::role, ax::AXValue{std::move(role)});
  access.set(targetField, ax::AXNames::value, ax::AXValue{std::move(value)});
  if (range) access.set(targetField, ax::AXNames::selectedTextRange, ax::AXValue{*range});
}

struct Cut {
  const char* name;
  std::u16string value;
  std::optional<ax::TextRange> range;
  std::string before;
  std::string after;
  std::optional<std::int64_t> caret;
  std::int64_t selectionLength;
  std::int64_t caretUTF16;
};

TEST(InsertionContext, CutsAroundTheReportedRange) {
  constexpr auto maxInt = std::numeric_limits<std::int64_t>::max();
  const auto d300 = digits(300), d1000 = digits(1000), d40 = digits(40);
  const std::u16string marks = u"ab\u200Bcd\u200Eef";
  const Cut cuts[] = {
      {"no range", d300, std::nullopt, utf8(d300.substr(44)), "", std::nullopt, 0, 300},
      {"caret 10 of 1000", d1000, ax::TextRange{10, 0}, utf8(d1000.substr(0, 10)), utf8(d1000.substr(10, 256)), 10, 0, 10},
      {"selection 5-12", d40, ax::TextRange{5, 7}, utf8(d40.substr(0, 5)), utf8(d40.substr(12)), 5, 7, 5},
      {"location past the end", d40, ax::TextRange{5000, 3}, utf8(d40), "", 40, 0, 40},
      {"negative length", d40, ax::TextRange{10, -5}, utf8(d40.substr(0, 10)), utf8(d40.substr(10)), 10, 0, 10},
      {"negative location", d40, ax::TextRange{-3, 5}, "", utf8(d40.substr(2)), 0, 2, 0},
      {"sum beyond the integer range", d40, ax::TextRange{5, maxInt}, utf8(d40.substr(0, 5)), "", 5, 35, 5},
      {"not found", d40, ax::TextRange{}, utf8(d40), "", 40, 0, 40},
      {"format characters counted, not kept", marks, ax::TextRange{5, 0}, "abcd", "ef", 5, 0, 5},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    ScriptedAccessibility access;
    ScriptedWorkspace workspace;
    Lines lines;
    scriptField(access, u"AXTextArea", cut.value, cut.range);
    AXContext context(access, workspace, lines.log());
    auto read = context.axReadInsertionContext(targetPid);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->before, cut.before);
    EXPECT_EQ(read->after, cut.after);
    EXPECT_EQ(read->caret, cut.caret);
    EXPECT_EQ(read->selectionLength, cut.selectionLength);
    EXPECT_EQ(read->caretUTF16, cut.caretUTF16);
    EXPECT_EQ(read->valueLength, static_cast<std::int64_t>(cut.value.size()));
    EXPECT_EQ(read->role, "AXTextArea");
    EXPECT_FALSE(read->isPlaceholder);
    EXPECT_NE(lines.find("AXCTX: role=text area valueLen=" + std::to_string(cut.value.size()) +
                         " caret=" + std::to_string(cut.caretUTF16) + " haveRange=" + (cut.range ? "true" : "false")),
              "");
  }
}

// 150 emoji are 300 units: a cut on a pair boundary keeps whole emoji, a cut inside a pair writes
// the lone half as U+FFFD, so the text stays valid UTF-8 of the same unit count.
TEST(InsertionContext, CutsThroughSurrogatePairsStayValidText) {
  std::u16string emoji;
  for (int i = 0; i < 150; ++i) emoji += u"\U0001F600";
  struct Case {
    std::optional<ax::TextRange> range;
    std::string before;
    std::string after;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  std::string whole128;
  for (int i = 0; i < 128; ++i) whole128 += "\xF0\x9F\x98\x80";
  std::string whole127;
  for (int i = 0; i < 127; ++i) whole127 += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {std::nullopt, whole128, ""},
      {ax::TextRange{299, 0}, replacement + whole127 + replacement, replacement},
      {ax::TextRange{1, 0}, replacement, replacement + whole127 + replacement},
  };
  for (const auto& c : cases) {
    ScriptedAccessibility access;
    ScriptedWorkspace workspace;
    Lines lines;
    scriptField(access, u"AXTextField", emoji, c.range);
    auto read = AXContext(access, workspace, lines.log()).axReadInsertionContext(targetPid);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->before, c.before);
    EXPECT_EQ(read->after, c.after);
    EXPECT_TRUE(platform::sim::utf16FromUTF8(read->before).has_value());
    EXPECT_LE(unicode::utf16Length(read->before), 256);
  }
}

TEST(InsertionContext, PlaceholderFields) {
  struct Case {
    const char* name;
    std::u16string value;
    std::optional<std::u16string> placeholder;
    bool isPlaceholder;
  };
  const Case cases[] = {
      {"value equals placeholder", u"Search mail", u"Search mail", true},
      {"canonically equal", u"caf\u00E9", u"cafe\u0301", true},
      {"empty placeholder never matches", u"", u"", false},
      {"different text", u"Search", u"Search mail", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAccessibility access;
    ScriptedWorkspace workspace;
    Lines lines;
    scriptField(access, u"AXSearchField", c.value, ax::TextRange{0, 0});
    if (c.placeholder) access.set(targetField, ax::AXNames::placeholderValue, ax::AXValue{*c.placeholder});
    auto read = AXContext(access, workspace, lines.log()).axReadInsertionContext(targetPid);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->isPlaceholder, c.isPlaceholder);
    if (c.isPlaceholder) {
      EXPECT_EQ(*read, (InsertionContext{.role = "AXSearchField", .isPlaceholder = true}));
      EXPECT_EQ(lines.find("AXCTX: focused role=search entry value == placeholder "),
                "AXCTX: focused role=search entry value == placeholder ⟨redacted " +
                    std::to_string(unicode::graphemeCount(utf8(*c.placeholder))) + " chars⟩ → empty field");
    } else {
      EXPECT_EQ(read->valueLength, static_cast<std::int64_t>(c.value.size()));
      EXPECT_EQ(read->caretUTF16, 0);
    }
  }
}

TEST(InsertionContext, ElementsWithoutTextAndRootChoice) {
  ScriptedAccessibility access;
  ScriptedWorkspace workspace;
  Lines lines;
  AXContext context(access, workspace, lines.log());

  // No focused element: the application's role and children are logged with the write codes.
  access.set(ax::Accessibility::applicationElement(targetPid), ax::AXNames::role, ax::AXValue{std::u16string(u"AXApplication")});
  access.set(ax::Accessibility::applicationElement(targetPid), ax::AXNames::children,
             ax::AXValue{std::vector<ax::AXElementRef>{targetField, targetField}});
  EXPECT_FALSE(context.axReadInsertionContext(targetPid));
  EXPECT_EQ(lines.find("AXCTX: no focused"),
            "AXCTX: no focused UI element (pid=4242 appRole=application children=2 manual=0 enhanced=0)");
  EXPECT_EQ(access.writes(), (std::vector<ScriptedAccessibility::Write>{
                                 {ax::Accessibility::applicationElement(targetPid), "AXManualAccessibility"},
                                 {ax::Accessibility::applicationElement(targetPid), "AXEnhancedUserInterface"}}));

  // A slider's numeric value is no text.
  access.focus(targetPid, targetField);
  access.set(targetField, ax::AXNames::role, ax::AXValue{std::u16string(u"AXSlider")});
  access.set(targetField, ax::AXNames::value, ax::AXValue{std::int64_t{42}});
  EXPECT_FALSE(context.axReadInsertionContext(targetPid));
  EXPECT_EQ(lines.find("AXCTX: focused role=slider"), "AXCTX: focused role=slider has no String value (valueClass=Int)");

  // Without a pid the system-wide focus is read and nothing is written.
  ScriptedAccessibility systemWide;
  systemWide.set(ax::Accessibility::systemWideElement(), ax::AXNames::focusedUIElement, ax::AXValue{targetField});
  systemWide.set(targetField, ax::AXNames::value, ax::AXValue{std::u16string(u"hi")});
  Lines other;
  auto read = AXContext(systemWide, workspace, other.log()).axReadInsertionContext(std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->before, "hi");
  EXPECT_EQ(read->role, "nil");
  EXPECT_TRUE(systemWide.writes().empty());
  EXPECT_EQ(other.find("AXCTX selftest"), "AXCTX selftest: selfRole=err=-25205 systemWideRole=err=-25205");
}

TEST(InsertionContext, LogWritesFieldTextOnlyInCanaryBuilds) {
  struct Case {
    bool canary;
    ax::TextRange range;
    std::string expected;
  };
  const Case cases[] = {
      {false, {5, 1}, "lastBefore=⟨redacted 1 chars⟩ firstAfter=⟨redacted 1 chars⟩"},
      {true, {5, 1}, "lastBefore=o firstAfter=w"},
      {false, {0, 0}, "lastBefore=· firstAfter=⟨redacted 1 chars⟩"},
      {true, {0, 11}, "lastBefore=· firstAfter=·"},
  };
  for (const auto& c : cases) {
    ScriptedAccessibility access;
    ScriptedWorkspace workspace;
    Lines lines;
    scriptField(access, u"AXTextField", std::u16string(u"hello world"), c.range);
    ASSERT_TRUE(AXContext(access, workspace, lines.log(c.canary)).axReadInsertionContext(targetPid));
    EXPECT_TRUE(lines.find("AXCTX: role=").ends_with(c.expected)) << lines.find("AXCTX: role=");
    if (!c.canary) {
      EXPECT_FALSE(lines.mention("hello") || lines.mention("world"));
    }
  }
}

// --- Password fields -------------------------------------------------------------------------------

TEST(SecureField, SubroleAndSystemFlagRefuseEveryRead) {
  struct Case {
    const char* name;
    bool subrole;
    bool systemFlag;
  };
  for (const auto& c : {Case{"subrole", true, false}, Case{"secure input elsewhere", false, true}}) {
    SCOPED_TRACE(c.name);
    ScriptedAccessibility access;
    ScriptedWorkspace workspace;
    Lines lines;
    access.secureInput = c.systemFlag;
    access.focus(targetPid, targetField);
    access.set(targetField, ax::AXNames::role, ax::AXValue{std::u16string(u"AXTextField")});
    if (c.subrole) access.set(targetField, ax::AXNames::subrole, ax::AXValue{std::u16string(u"AXSecureTextField")});
    access.set(targetField, ax::AXNames::value, ax::AXValue{std::u16string(u"hunter2")});
    AXContext context(access, workspace, lines.log());
    EXPECT_TRUE(context.axFocusedFieldIsSecure(targetPid));
    EXPECT_EQ(context.axFocusedFieldIsSecure(std::nullopt), c.systemFlag);
    EXPECT_FALSE(context.axReadInsertionContext(targetPid));
    EXPECT_EQ(lines.find("AXCTX: secure"), "AXCTX: secure field");
    for (const auto& attribute : access.reads()) EXPECT_NE(attribute, "AXValue");
    EXPECT_FALSE(lines.mention("hunter2"));
  }
}

// Another application on the in-memory desktop, read by this process.
struct NotesDesk {
  platform::ManualClock clock;
  platform::sim::DeskWorld world{clock};
  std::int32_t self = world.launchApplication("org.tamsel.app", "Tamsel");
  std::int32_t app = world.launchApplication("org.example.notes", "Notes");
  std::int64_t window = *world.addWindow(app, "Draft", {0, 0, 800, 600});
  platform::accessibility::AccessibilityMemory access{world, self};
  platform::accessibility::WorkspaceMemory workspace{world};
  Lines lines;
  AXContext context{access, workspace, lines.log()};
};

// Focus moves to a password field between the key-down check and the context read.
TEST(SecureField, FocusThatMovesToAPasswordFieldIsNotRead) {
  NotesDesk desk;
  auto name = *desk.world.addField(desk.window, {.value = u"alice", .placeholder = {}});
  auto password = *desk.world.addField(desk.window, {.secure = true, .value = u"hunter2", .placeholder = {}});
  desk.world.focusField(name);
  auto& context = desk.context;

  EXPECT_FALSE(context.axFocusedFieldIsSecure(desk.app));
  desk.world.focusField(password);
  auto read = context.axReadInsertionContext(desk.app);
  EXPECT_FALSE(read);
  EXPECT_EQ(desk.lines.find("AXCTX: secure"), "AXCTX: secure field");
  EXPECT_FALSE(desk.lines.mention("hunter2"));
  EXPECT_TRUE(context.axFocusedFieldIsSecure(desk.app));

  desk.world.setTrusted(desk.self, false);
  EXPECT_FALSE(context.axReadInsertionContext(desk.app));
  EXPECT_EQ(desk.lines.all.back(), "AXCTX: not trusted");
  EXPECT_FALSE(context.axCaptureFocus(desk.app));
}

TEST(InsertionContext, ReadsTheDesktopsFocusedField) {
  NotesDesk desk;
  auto field = *desk.world.addField(desk.window, {.role = "AXTextArea", .value = u"Dear team,\nthe plan", .placeholder = u"Body"});
  desk.world.focusField(field);
  desk.world.setAttribute({ax::AXElementRef::Kind::field, desk.app, field}, ax::AXNames::selectedTextRange,
                          ax::AXValue{ax::TextRange{5, 5}});
  auto& context = desk.context;
  auto& lines = desk.lines;
  auto notes = desk.app;

  auto read = context.axReadInsertionContext(notes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (InsertionContext{.before = "Dear ",
                                     .after = "\nthe plan",
                                     .role = "AXTextArea",
                                     .valueLength = 19,
                                     .caret = 5,
                                     .selectionLength = 5,
                                     .caretUTF16 = 5}));
  EXPECT_EQ(lines.find("AXCTX selftest"), "AXCTX selftest: selfRole=application systemWideRole=desktop");
  // Without a pid: the system-wide focus, which is the frontmost application's field.
  auto systemWide = context.axReadInsertionContext(std::nullopt);
  ASSERT_TRUE(systemWide);
  EXPECT_EQ(systemWide->before, "Dear ");
}

}  // namespace
}  // namespace tamsel::app::field
