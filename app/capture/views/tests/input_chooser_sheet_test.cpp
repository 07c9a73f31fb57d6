// The input chooser over the real channel meter of a generated four-input device (memory audio
// devices) and the application state: its rows and selection, "Silent" only for a measured input at
// the floor, the level texts, the channel bar's lighting, clicks and Return; and the audio section's
// hooks filled with the audio views, the sheet's meter stopping when it closes.
#include "app/capture/views/input_chooser_sheet.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "app/capture/views/audio_section_views.h"
#include "app/capture/views/channel_bar.h"
#include "app/capture/views/ducking_settings.h"
#include "app/capture/audio_device_preferences.h"
#include "app/capture/channel_meter.h"
#include "app/capture/sound_effects.h"
#include "app/capture/tests/capture_test_support.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::capture_views {
namespace {

namespace kit = platform::ui::testing;
using capture::testing::eventually;

// Interleaved 48 kHz frames with a sine of `amplitude[c]` on each channel c (0: digital silence).
std::vector<float> sines(const std::vector<double>& amplitude, std::size_t frames, std::size_t first) {
  const std::size_t channels = amplitude.size();
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(amplitude[c] * std::sin(2 * M_PI * 1000 * double(first + i) / 48000));
  return out;
}

capture::InputDeviceInfo quadInfo() {
  capture::InputDeviceInfo device;
  device.uid = "quad";
  device.name = "Quad Interface";
  return device;
}

class InputChooserTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    catalog = inputs.inputs.get();
    state = makeState();
  }
  void TearDown() override {
    // The meter's taps close on the pool: wait for them before the devices go.
    EXPECT_TRUE(eventually([&] { return inputs.memory->startedStreams("quad") == 0; }));
  }
  std::shared_ptr<capture::ChannelMeter> newMeter() {
    return capture::ChannelMeter::make(*inputs.inputs, driven.main.executor(), clock,
                                       [this](std::string_view line) { meterLog.emplace_back(line); });
  }
  std::unique_ptr<InputChooserSheet> makeSheet(int channels, capture::InputDeviceInfo device = quadInfo()) {
    return std::make_unique<InputChooserSheet>(*state, std::move(device), channels, newMeter(), [this] { ++dones; });
  }
  void poll() {
    clock.advance(capture::ChannelMeter::pollInterval);
    driven.main.runPending();
    kit::settle();
  }
  static std::vector<int> selected(const InputChooserSheet& sheet) {
    std::vector<int> out;
    for (const auto* row : sheet.rows())
      if (row->selected()) out.push_back(row->input());
    return out;
  }

  QApplication& qt = kit::app();
  capture::testing::MemoryInputs inputs{
      clock, {{capture::testing::memoryDevice("quad", 4), capture::testing::memoryDevice("mono", 1)}, {}}};
  std::shared_ptr<AppState> state;
  std::vector<std::string> meterLog;
  int dones = 0;
};

TEST_F(InputChooserTest, OneRowForNoneOrOneChannelAndTheStoredOrFirstInputSelected) {
  for (int channels : {0, 1}) {
    auto sheet = makeSheet(channels, {.uid = "mono", .name = "Mono"});
    ASSERT_EQ(sheet->rows().size(), 1u) << channels;
    EXPECT_EQ(kit::find<QLabel>(*sheet->rows()[0], "inputLabel")->text(), "Input 1");
    EXPECT_EQ(selected(*sheet), std::vector<int>{1});
  }
  const struct {
    std::optional<int> stored;
    int selected;
  } cases[] = {{std::nullopt, 1}, {3, 3}, {4, 4}, {7, 1}, {0, 1}};
  for (const auto& c : cases) {
    platform::DefaultsDictionary channels;
    if (c.stored) channels.insert_or_assign("quad", static_cast<std::int64_t>(*c.stored));
    (void)shared->set(std::move(channels), capture::AudioDevicePreferences::inputChannelKey);
    auto sheet = makeSheet(4);
    ASSERT_EQ(sheet->rows().size(), 4u);
    EXPECT_EQ(selected(*sheet), std::vector<int>{c.selected}) << c.stored.value_or(-1);
  }
}

TEST_F(InputChooserTest, SilentOnlyForAMeasuredInputAtTheFloor) {
  auto sheet = makeSheet(4);
  sheet->show();
  kit::settle();
  ASSERT_TRUE(driven.main.runUntil([&] { return sheet->meter().measuring(); }));
  // Not measured yet: −90 everywhere, "−∞", a dark bar, never "Silent".
  for (const auto* row : sheet->rows()) {
    EXPECT_FALSE(row->silent());
    EXPECT_EQ(row->level(), InputChooserSheet::unmeasured);
    EXPECT_EQ(row->levelText(), "\u2212\u221E");
    EXPECT_EQ(ChannelBar::litCount(row->level()), 0);
    EXPECT_FALSE(row->dimmed());
  }
  // Seven blocks bring a silent input to the −100 dB floor; the others read their sine.
  for (std::size_t block = 0; block < 7; ++block) inputs.memory->push("quad", sines({1.0, 0.1, 0.0, 0.5}, 480, 480 * block));
  poll();
  ASSERT_EQ(sheet->meter().levels().size(), 4u);
  const auto& rows = sheet->rows();
  EXPECT_EQ(rows[0]->levelText(), "\u22123");
  EXPECT_EQ(rows[1]->levelText(), "\u221223");
  EXPECT_EQ(rows[3]->levelText(), "\u22129");
  EXPECT_TRUE(rows[2]->silent());
  EXPECT_FALSE(rows[0]->silent() || rows[1]->silent() || rows[3]->silent());
  EXPECT_TRUE(kit::isShown(*kit::find(*rows[2], "silentText")));
  EXPECT_FALSE(kit::isShown(*kit::find(*rows[2], "channelBar")));
  EXPECT_TRUE(kit::isShown(*kit::find(*rows[0], "channelBar")));
  EXPECT_EQ(kit::find<ChannelBar>(*rows[0], "channelBar")->db(), sheet->meter().levels()[0]);
  EXPECT_TRUE(rows[2]->dimmed());
  kit::snapshot(*sheet, "audio_views", "input_chooser");

  // A click stores the input, keeps the sheet open, and the chosen silent input is not dimmed.
  kit::click(*rows[2]);
  kit::settle();
  EXPECT_EQ(state->inputChannel("quad"), 3);
  EXPECT_EQ(selected(*sheet), std::vector<int>{3});
  EXPECT_FALSE(rows[2]->dimmed());
  EXPECT_EQ(dones, 0);
  EXPECT_TRUE(std::ranges::count(textLines, std::string("AUDIO: input 3 chosen for quad")) == 1);

  // Return presses "Done"; hiding the sheet stops its meter.
  kit::key(*sheet, Qt::Key_Return);
  EXPECT_EQ(dones, 1);
  sheet->hide();
  EXPECT_FALSE(sheet->meter().measuring());
}

TEST_F(InputChooserTest, LevelTextsAndTheBarsLighting) {
  const struct {
    float db;
    const char* text;
  } texts[] = {{-88.6f, "\u221289"}, {-89.0f, "\u2212\u221E"}, {-100, "\u2212\u221E"}, {-12.4f, "\u221212"}, {0, "0"}};
  for (const auto& t : texts) EXPECT_EQ(InputChooserSheet::levelText(t.db), QString(t.text)) << t.db;
  EXPECT_TRUE(InputChooserSheet::isSilent(-99.0f));
  EXPECT_FALSE(InputChooserSheet::isSilent(-98.9f));
  EXPECT_FALSE(InputChooserSheet::isSilent(std::nullopt));

  const struct {
    float db;
    int lit;
  } lighting[] = {{-59.9f, 1}, {-60, 0}, {0, 30}, {-6, 27}, {-90, 0}, {-18, 21}, {-17.9f, 22}};
  for (const auto& l : lighting) EXPECT_EQ(ChannelBar::litCount(l.db), l.lit) << l.db;
  // At −6 no red segment is lit: the reds are the top three.
  for (int i = 0; i < ChannelBar::segments; ++i) {
    const auto band = ChannelBar::band(i);
    EXPECT_EQ(band, i >= 27 ? ChannelBar::Band::danger : i >= 21 ? ChannelBar::Band::amber : ChannelBar::Band::ok) << i;
    if (band == ChannelBar::Band::danger) {
      EXPECT_FALSE(ChannelBar::lit(i, -6)) << i;
    }
  }
  // Drawn: green lit low, amber lit in the middle, red faint at the top until 0 dB lights it.
  ChannelBar bar(-7);
  bar.resize(300, 10);
  const QImage image = kit::image(bar);
  EXPECT_EQ(kit::colourFamily(image.pixelColor(5, 5)), kit::ColourFamily::green);
  EXPECT_EQ(kit::colourFamily(image.pixelColor(235, 5)), kit::ColourFamily::yellow);
  EXPECT_LT(image.pixelColor(295, 5).hsvSaturationF(), 0.3f);
  bar.setDb(0);
  const QColor lit = kit::image(bar).pixelColor(295, 5);
  EXPECT_EQ(kit::colourFamily(lit), kit::ColourFamily::red);
  EXPECT_GT(lit.hsvSaturationF(), 0.6f);
}

TEST_F(InputChooserTest, TheAudioSectionShowsTheViewsAndTheInputButtonPresentsTheSheet) {
  platform::NullAudioOutput output;
  capture::SoundEffects effects({}, folder.path() / "custom", state->sharedStore(), output, {});
  MicrophoneSelection selection;
  AudioSectionServices section{.rows = {.appState = *state,
                                        .selection = selection,
                                        .main = driven.queue,
                                        .clock = clock,
                                        .textLog = [this](std::string_view line) { meterLog.emplace_back(line); },
                                        .channels = [](const std::string&) { return 4; }}};
  installAudioViews(section, {.effects = effects, .catalog = *inputs.inputs});
  QWidget window;
  const auto items = SettingsItems::audio(section);
  const auto rowOf = [&](const char* id) {
    const auto found = std::ranges::find(items, std::string(id), &SettingsItem::id);
    EXPECT_NE(found, items.end()) << id;
    return found->row(&window);
  };
  EXPECT_NE(dynamic_cast<SoundEffectsSettings*>(rowOf("audio.sounds")), nullptr);
  EXPECT_NE(dynamic_cast<DuckingSettings*>(rowOf("audio.duck")), nullptr);

  window.show();
  section.rows.chooseInput(window, quadInfo(), 4);
  kit::settle();
  auto* sheet = kit::find<InputChooserSheet>(window, "inputChooserSheet");
  ASSERT_NE(sheet, nullptr);
  auto* dialog = dynamic_cast<QDialog*>(sheet->window());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(driven.main.runUntil([&] { return sheet->meter().measuring(); }));
  EXPECT_EQ(meterLog, std::vector<std::string>{"AUDIO: measuring every input of quad for the input chooser"});
  std::weak_ptr<capture::ChannelMeter> meter = sheet->meter().shared_from_this();
  sheet->doneButton().click();
  kit::settle();
  EXPECT_TRUE(meter.expired() || !meter.lock()->measuring());
  EXPECT_EQ(kit::find<InputChooserSheet>(window, "inputChooserSheet"), nullptr);  // closed and deleted

  // By the keyboard: the inputs, then Done, each with a ring; Space chooses the input Tab is on; Escape
  // and Ctrl+W close the sheet.
  section.rows.chooseInput(window, quadInfo(), 4);
  kit::settle();
  sheet = kit::find<InputChooserSheet>(window, "inputChooserSheet");
  ASSERT_NE(sheet, nullptr);
  kit::expectKeyboardWalk(*sheet->window(), {"inputRow1", "inputRow2", "inputRow3", "inputRow4", "doneButton"});
  kit::find(*sheet, "inputRow3")->setFocus(Qt::TabFocusReason);
  kit::press(*sheet, Qt::Key_Space);
  EXPECT_EQ(state->inputChannel(quadInfo().uid), 3);
  sheet->window()->close();
  kit::settle();
  kit::expectClosesOnEscapeAndCtrlW([&]() -> QWidget* {
    section.rows.chooseInput(window, quadInfo(), 4);
    kit::settle();
    auto* shown = kit::find<InputChooserSheet>(window, "inputChooserSheet");
    return shown != nullptr ? shown->window() : nullptr;
  });
  kit::settle();
  EXPECT_EQ(kit::find<InputChooserSheet>(window, "inputChooserSheet"), nullptr);
  // The meters the closed sheets stopped end their taps on the main queue.
  EXPECT_TRUE(driven.main.runUntil([&] { return inputs.memory->startedStreams("quad") == 0; }));
}

}  // namespace
}  // namespace tamsel::app::capture_views
