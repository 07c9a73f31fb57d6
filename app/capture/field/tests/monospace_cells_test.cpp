// Terminal columns of text: the rule's cases, then a generated list of scalars against Python's
// unicodedata for the categories and blocks (ICU supplies emoji presentation, which Python lacks).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "app/capture/field/monospace_cells.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::field {
namespace {

TEST(MonospaceCells, Texts) {
  struct Case {
    const char* text;
    std::int64_t cells;
  };
  const Case cases[] = {
      {"abc", 3},          {"\u6F22\u5B57", 4},         {"e\u0301", 1},     {"\u200B", 0},
      {"", 0},             {"\U0001F600", 2},           {"\u2614", 2},      {"\u263A", 1},  // text-presentation default
      {"\uFF21", 2},       {"\uFF61", 1},               {"\uAC00\uD7A3", 4}, {"a\u200Db", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(monospaceCells(c.text), c.cells) << c.text;
}

TEST(MonospaceCells, AgreesWithPythonUnicodeData) {
  std::vector<char32_t> scalars;
  for (char32_t c = 0; c < 0x30000; c += 3) {
    if (c < 0xD800 || c > 0xDFFF) scalars.push_back(c);
  }
  for (char32_t c = 0xE0000; c < 0xE0080; ++c) scalars.push_back(c);
  for (char32_t edge : {0x10FFU, 0x1100U, 0x115FU, 0x1160U, 0x2E7FU, 0x2E80U, 0xA4CFU, 0xA4D0U, 0xD7A3U, 0xD7A4U,
                        0xFE2FU, 0xFE30U, 0xFE4FU, 0xFE50U, 0xFF60U, 0xFF61U, 0xFFE0U, 0xFFE6U, 0xFFE7U}) {
    scalars.push_back(edge);
  }
  platform::testing::TempFolder folder("monospace-cells");
  auto input = folder.path() / "scalars.txt";
  auto output = folder.path() / "cells.txt";
  {
    std::ofstream out(input);
    for (char32_t c : scalars) out << std::hex << static_cast<unsigned>(c) << "\n";
  }
  platform::testing::runCommand("/usr/bin/python3 " + platform::testing::sourcePath(TAMSEL_FIELD_TEST_DIR) + "/monospace_reference.py " + input.string() +
                                " " + output.string());
  std::ifstream in(output);
  std::size_t compared = 0;
  for (char32_t c : scalars) {
    std::string expected;
    ASSERT_TRUE(std::getline(in, expected));
    if (expected == "-") continue;  // unassigned in Python's older Unicode data
    int cells = std::stoi(expected);
    if (cells == 1 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) cells = 2;
    EXPECT_EQ(monospaceCellsOf(c), cells) << std::hex << static_cast<unsigned>(c);
    ++compared;
  }
  EXPECT_GT(compared, 10000u);  // the reference answered for the bulk of the list
}

}  // namespace
}  // namespace tamsel::app::field
