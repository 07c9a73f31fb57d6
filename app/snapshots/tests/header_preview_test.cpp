// The header-preview line: the request's language list, the languages seeded from it and the header,
// written by a task on the shared pool that the test waits for; the engine's side over an engine with
// no model loaded (the header text itself is the engine's own test).
#include <gtest/gtest.h>

#include "app/snapshots/header_preview.h"
#include "engine/adapter/qwen_engine.h"
#include "engine/streaming/model_gate.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::snapshots {
namespace {

using Languages = std::vector<std::string>;

TEST(HeaderPreview, SplitsTheListAtCommasAndTrimsAllButLineBreaks) {
  const std::vector<std::pair<std::string, Languages>> cases{
      {"", {}},
      {",,", {}},
      {"en", {"en"}},
      {" en_US ,\tfr-CA,", {"en_US", "fr-CA"}},
      {"de\n, ", {"de\n", ""}},  // a blank piece is not empty: trimmed, it stays
  };
  for (const auto& [value, list] : cases) EXPECT_EQ(preferredLanguageList(value), list) << value;
}

TEST(HeaderPreview, WritesOneLineWithoutAnEngineOrAModel) {
  platform::testing::TempFolder folder("header-preview");
  const auto file = folder.path() / "header.txt";
  writeHeaderPreview("en_GB, fr, xx, en", file, nullptr).wait();
  EXPECT_EQ(platform::readFileText(file, platform::file_limits::table).value(),
            "desktop [en_GB, fr, xx, en] → chosen [English, French] → header no engine\n");
  writeHeaderPreview("", file, nullptr).wait();
  EXPECT_EQ(platform::readFileText(file, platform::file_limits::table).value(), "desktop [] → chosen [] → header no engine\n");

  platform::ManualClock clock;
  engine::ModelGate gate{clock};
  engine::adapter::QwenEngine unloaded({.clock = clock, .gate = gate});
  writeHeaderPreview("fr", file, &unloaded).wait();
  EXPECT_EQ(platform::readFileText(file, platform::file_limits::table).value(), "desktop [fr] → chosen [French] → header model not loaded\n");

  // An unwritable place: nothing written, nothing thrown.
  writeHeaderPreview("fr", folder.path() / "missing" / "h.txt", nullptr).wait();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

}  // namespace
}  // namespace tamsel::app::snapshots
