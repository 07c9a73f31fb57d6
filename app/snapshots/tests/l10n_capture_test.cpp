// The localisation capture tour: the launch argument, the notice pages, the tiling of tall images
// and, over three real screens, the PNGs, the capture log and a "raw.json" whose keys python3 finds
// sorted and whose lines real Tesseract read from known English and French text.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/snapshots/l10n_capture.h"
#include "platform/async/task.h"
#include "platform/base/file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots::L10nCapture {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;

TEST(L10nCapture, TakesTheFolderAfterTheFirstArgumentInCanaryBuildsOnly) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    bool canary;
    std::optional<fs::path> dir;
  } cases[] = {
      {{"Tamsel", "--l10n-capture", "/tmp/out"}, false, std::nullopt},
      {{"Tamsel", "--l10n-capture", "/tmp/out"}, true, "/tmp/out"},
      {{"Tamsel", "--l10n-capture"}, true, std::nullopt},
      {{"Tamsel", "--l10n-capture", "shots", "--l10n-capture", "/other"}, true, "/work/here/shots"},
      {{"Tamsel", "--l10n-capture=shots"}, true, std::nullopt},
      {{"Tamsel"}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(requestedDir(c.args, c.canary, "/work/here"), c.dir) << c.args.size() << c.canary;
}

TEST(L10nCapture, CutsTheNoticesIntoPagesOfEight) {
  platform::testing::TempFolder folder("l10n-notices");
  EXPECT_TRUE(noticePages(folder.path()).empty()) << "no notices.json";
  nlohmann::json seventeen = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back("notice " + std::to_string(i));
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases{
      {seventeen.dump(), {8, 8, 1}}, {"[]", {}}, {"[\"a\", 3]", {}}, {"{\"a\": \"b\"}", {}}, {"[\"a\"", {}}};
  for (const auto& [json, sizes] : cases) {
    ASSERT_TRUE(platform::writeFileAtomically(folder.path() / "notices.json", json));
    std::vector<std::size_t> got;
    for (const auto& page : noticePages(folder.path())) got.push_back(page.size());
    EXPECT_EQ(got, sizes) << json;
  }
  EXPECT_EQ(noticePages(folder.path()).size(), 0u);
  ASSERT_TRUE(platform::writeFileAtomically(folder.path() / "notices.json", seventeen.dump()));
  EXPECT_EQ(noticePages(folder.path())[2], std::vector<std::string>{"notice 16"});
}

TEST(L10nCapture, ReadsTallImagesInOverlappingTilesAndKeepsEachLineOnce) {
  struct Read {
    int top, height;
  };
  auto tops = [](int height) {
    std::vector<Read> reads;
    readLines(QImage(4, height, QImage::Format_RGB32), [&](const QImage& tile, int offsetY) {
      reads.push_back({offsetY, tile.height()});
      return std::vector<RecognisedLine>{};
    });
    return reads;
  };
  EXPECT_EQ(tops(1600).size(), 1u);
  const auto two = tops(1601);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].top, 1400);
  EXPECT_EQ(two[1].height, 201);
  const auto thirteen = tops(18000);
  ASSERT_EQ(thirteen.size(), 13u);
  EXPECT_EQ(thirteen.back().top, 16800);
  EXPECT_EQ(thirteen.back().height, 1200);

  // The overlap reads "twice" in both tiles: within 7 pixels it is one line, farther apart two.
  const auto lines = readLines(QImage(4, 3000, QImage::Format_RGB32), [](const QImage&, int offsetY) {
    if (offsetY == 0) return std::vector<RecognisedLine>{{"twice", {10, 1500, 50, 20}}, {"apart", {10, 1500, 50, 20}}};
    return std::vector<RecognisedLine>{{"twice", {17, 1493, 50, 20}}, {"apart", {18, 1500, 50, 20}}, {"below", {10, 2500, 50, 20}}};
  });
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"twice", "apart", "apart", "below"}));
}

QWidget* textScreen(const std::vector<std::pair<QString, int>>& lines) {
  auto* view = new QWidget;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(24, 24, 24, 24);
  for (const auto& [text, spaceBefore] : lines) {
    layout->addSpacing(spaceBefore);
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSize(20);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    layout->addWidget(label);
  }
  layout->addStretch();
  return view;
}

bool contains(const std::vector<RecognisedLine>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const RecognisedLine& line) { return line.text == text; });
}

TEST(L10nCapture, AShortTourWritesItsScreensLogAndInventory) {
  kit::app();
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::MainQueue main;
  platform::testing::TempFolder folder("l10n-tour");
  const fs::path dir = folder.path() / "out" / "deeper";
  std::vector<std::string> log;
  int prepared = 0, cleaned = 0;
  std::vector<Screen> screens{
      {"words", "Words", QSize(640, 240), [] { return textScreen({{"Settings and lessons", 0}, {"Réglages et leçons", 12}}); }},
      {"empty", "Nothing", std::nullopt, [] { return new QWidget; }, [&] { ++prepared; }, [&] { ++cleaned; }},
      // 900 points: 1800 pixels, read in two tiles; the line at 720–750 points lies in their overlap.
      {"tall", "Tall", QSize(640, 900), [] { return textScreen({{"Settings and lessons", 0}, {"Dictation key", 640}}); }},
  };
  Tour tour({.main = main, .clock = clock, .textLog = [&](std::string_view line) { log.emplace_back(line); }}, dir);
  auto run = [&](std::vector<Screen> list) {
    auto task = platform::async::spawn(main.executor(), tour.run(std::move(list)));
    while (!task.isFinished()) {
      main.waitForWork(std::chrono::milliseconds(20));
      main.runPending();
      clock.advance(std::chrono::milliseconds(100));
    }
    return task.wait();
  };
  const auto shots = run(screens);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(cleaned, 1);
  EXPECT_EQ(shots[0].file, "screens/words.png");
  EXPECT_EQ(QImage(QString::fromStdString((dir / shots[0].file).string())).size(), QSize(1280, 480));
  EXPECT_EQ(QImage(QString::fromStdString((dir / "screens/tall.png").string())).size(), QSize(1280, 1800));
  EXPECT_FALSE(fs::exists(dir / "screens/empty.png"));
  EXPECT_TRUE(contains(shots[0].lines, "Settings and lessons")) << shots[0].lines.size();
  EXPECT_TRUE(contains(shots[0].lines, "Réglages et leçons"));
  int keys = 0;
  for (const auto& line : shots[1].lines) keys += line.text == "Dictation key";
  EXPECT_EQ(keys, 1) << "read by both tiles, kept once";
  for (const auto& line : shots[1].lines) {
    if (line.text != "Dictation key") continue;
    EXPECT_GT(line.box[1], 1400) << "in the image's own pixels, from the top";
    EXPECT_LT(line.box[1], 1600);
  }

  const auto capture = platform::readFileText(dir / "capture.log", platform::file_limits::table).value();
  EXPECT_EQ(capture.substr(0, capture.find('\n')), "words 1280×480, " + std::to_string(shots[0].lines.size()) + " lines read");
  EXPECT_NE(capture.find("\n2 screens → " + dir.string() + "\n"), std::string::npos) << capture;
  EXPECT_EQ(log.back(), "L10N CAPTURE: 2 screens → " + dir.string());

  // The inventory read outside this code: shots in order, every object's keys sorted, the lines kept.
  const auto checked = platform::testing::commandOutput(
      "python3 -c \"import json,sys\n"
      "def keys(pairs):\n"
      "  names=[k for k,_ in pairs]; assert names==sorted(names), names; return dict(pairs)\n"
      "shots=json.load(open(sys.argv[1]), object_pairs_hook=keys)\n"
      "print([s['id'] for s in shots], shots[0]['w'], shots[0]['h'], 'Réglages et leçons' in [l['text'] for l in shots[0]['lines']])\" '" +
      (dir / "raw.json").string() + "'");
  EXPECT_EQ(checked, "['words', 'tall'] 1280 480 True\n");

  // A second run into the same folder appends to the log and replaces the inventory.
  EXPECT_TRUE(run({screens[1]}).empty());
  EXPECT_EQ(platform::readFileText(dir / "raw.json", platform::file_limits::table).value(), "[]\n");
  const auto again = platform::readFileText(dir / "capture.log", platform::file_limits::table).value();
  EXPECT_EQ(again.substr(0, capture.size()), capture);
  EXPECT_EQ(again.substr(capture.size()), "0 screens → " + dir.string() + "\n");
}

TEST(L10nCapture, TheHandOffWaitsTwoSecondsThenRunsTheTourAndExits) {
  EXPECT_EQ(runningNote({"en"}, {"en", "fr"}, false), "running in [\"en\"] (of [\"en\", \"fr\"]), accessibility trusted false");
  EXPECT_EQ(runningNote({}, {}, true), "running in [] (of []), accessibility trusted true");

  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::MainQueue main;
  platform::testing::TempFolder folder("l10n-hand-off");
  const fs::path dir = folder.path() / "a" / "b";
  int built = 0, exits = 0;
  auto task = runRequested({.main = main, .clock = clock, .textLog = {}}, dir, "running in [] (of []), accessibility trusted true",
                           [&] { ++built; return std::vector<Screen>{}; }, [&] { ++exits; });
  main.runPending();  // the task begins, and its wait with it
  clock.advance(std::chrono::milliseconds(1999));
  main.runPending();
  EXPECT_FALSE(fs::exists(dir)) << "nothing before the delay";
  clock.advance(std::chrono::milliseconds(1));
  for (int turns = 0; !task.isFinished() && turns < 500; ++turns) {
    main.waitForWork(std::chrono::milliseconds(20));
    main.runPending();
  }
  ASSERT_TRUE(task.isFinished());
  EXPECT_EQ(built, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(platform::readFileText(dir / "capture.log", platform::file_limits::table).value(),
            "running in [] (of []), accessibility trusted true\n0 screens → " + dir.string() + "\n");
  EXPECT_EQ(platform::readFileText(dir / "raw.json", platform::file_limits::table).value(), "[]\n");
  EXPECT_TRUE(fs::is_directory(dir / "screens"));
}

}  // namespace
}  // namespace tamsel::app::snapshots::L10nCapture
