#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings/views/rows/device_icon.h"
#include "app/settings/views/rows/microphone_row.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/settings/views/rows/tests/input_devices.h"
#include "app/views/kit/palette.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using capture::AudioTransport;
using capture::InputDeviceInfo;
using Box = MicrophoneRow::NumberBox;
using UIDs = std::vector<std::string>;

using testing::mic;

TEST(MicrophoneTag, TransportAndModelDecide) {
  struct Case {
    const char* name;
    InputDeviceInfo device;
    std::optional<std::string> tag;
  } cases[] = {
      {"continuity camera", mic("a", AudioTransport::continuityCamera), "Continuity"},
      {"an iPhone model over Bluetooth", mic("b", AudioTransport::bluetooth, "iPhone15,2"), "Continuity"},
      {"an iPhone model over USB", mic("c", AudioTransport::usb, "iPhone15,2"), "Continuity"},
      {"virtual", mic("d", AudioTransport::virtualDevice), "Virtual"},
      {"aggregate", mic("e", AudioTransport::aggregate), "Virtual"},
      {"a Bluetooth headset", mic("f", AudioTransport::bluetooth), "Bluetooth"},
      {"built in", mic("g", AudioTransport::builtIn), std::nullopt},
      {"usb", mic("h", AudioTransport::usb), std::nullopt},
      {"unknown", mic("i", AudioTransport::unknown), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MicrophoneRow::tag(c.device), c.tag) << c.name;
}

class MicrophoneRowTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    state->setAvailableInputDevices({mic("A", AudioTransport::builtIn, std::nullopt, "Acme"), mic("B", AudioTransport::bluetooth),
                                     mic("C", AudioTransport::usb, std::nullopt, "Focusrite")});
    state->setDevicePriorityList({"A", "B", "C"});
    state->setActiveInputDeviceUID("A");
  }
  MicrophoneRowContext context() {
    return {.appState = *state,
            .selection = selection,
            .main = driven.queue,
            .clock = clock,
            .textLog = [this](std::string_view line) { log.emplace_back(line); },
            .channels = [](const std::string& uid) { return uid == "C" ? 4 : 1; }};
  }
  MicrophoneRow* add(const InputDeviceInfo& device, bool online, int index, bool retired) {
    auto* row = new MicrophoneRow(context(), device, online, index, retired, &list);
    layout->addWidget(row);
    return row;
  }
  void present() {
    list.resize(560, list.sizeHint().height());
    list.show();
    settle();
  }
  void settle() {
    for (int round = 0; round < 3; ++round) {
      driven.settle();
      kit::settle();
    }
  }
  void drop(QWidget& target, const QString& text) {
    QMimeData payload;
    payload.setText(text);
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &dropped);
    settle();
  }

  QApplication& qt = kit::app();  // before any widget member
  std::shared_ptr<AppState> state;
  MicrophoneSelection selection;
  std::vector<std::string> log;
  QWidget list;
  QVBoxLayout* layout = new QVBoxLayout(&list);
};

TEST_F(MicrophoneRowTest, NumbersTurnIntoCheckBoxesUnderThePointerAndOnceAnythingIsChecked) {
  auto* a = add(mic("A", AudioTransport::builtIn, std::nullopt, "Acme"), true, 0, false);
  auto* b = add(mic("B", AudioTransport::bluetooth), true, 1, false);
  auto* d = add(mic("D"), true, 3, false);  // a silent microphone hidden between them: the numbers skip
  auto* r = add(mic("R"), false, 0, true);
  present();
  kit::snapshot(list, "microphone_row", "nothing_selected");
  EXPECT_EQ(a->numberBox(), Box::number);
  b->setHoveringNumber(true);
  EXPECT_EQ(b->numberBox(), Box::unchecked) << "under the pointer";
  EXPECT_EQ(a->numberBox(), Box::number) << "only that row";
  kit::click(*b->numberButton());
  settle();
  EXPECT_EQ(selection.uids(), (std::set<std::string>{"B"}));
  EXPECT_EQ(b->numberBox(), Box::checked);
  EXPECT_EQ(a->numberBox(), Box::unchecked);
  EXPECT_EQ(d->numberBox(), Box::unchecked);
  EXPECT_EQ(r->numberBox(), Box::empty) << "retired rows have no box";
  kit::click(*a->numberButton());
  settle();
  kit::snapshot(list, "microphone_row", "two_selected");
  EXPECT_EQ(selection.uids(), (std::set<std::string>{"A", "B"}));
}

TEST_F(MicrophoneRowTest, TheRowShowsUseConnectionChannelsAndKeepOpen) {
  auto* active = add(mic("A", AudioTransport::builtIn, std::nullopt, "Acme"), true, 0, false);
  auto* offline = add(mic("B", AudioTransport::bluetooth), false, 1, false);
  auto* multi = add(mic("C", AudioTransport::usb, std::nullopt, "Focusrite"), true, 2, false);
  auto* retired = add(mic("C", AudioTransport::usb, std::nullopt, "Focusrite"), true, 0, true);
  present();
  EXPECT_EQ(kit::find<QLabel>(*active, "microphoneName")->font().weight(), QFont::DemiBold) << "in use";
  EXPECT_EQ(kit::find<QLabel>(*offline, "microphoneName")->font().weight(), QFont::Normal);
  EXPECT_NE(kit::find(*active, "microphoneInUse"), nullptr);
  EXPECT_NE(kit::find(*active, "inUseDot"), nullptr);
  EXPECT_NE(kit::find(*offline, "microphoneNotConnected"), nullptr);
  EXPECT_EQ(kit::shownText(*kit::find(*offline, "microphoneTag")), "Bluetooth");
  const QColor secondary = app::views::Ov::secondary().resolve(*offline);
  EXPECT_EQ(kit::find<QLabel>(*offline, "microphoneName")->palette().color(QPalette::WindowText), secondary)
      << "quieter while not connected";
  EXPECT_NE(kit::find(*offline, "microphoneTile")->graphicsEffect(), nullptr) << "its tile faded";
  EXPECT_EQ(active->inputButton(), nullptr) << "one channel: no input button";
  ASSERT_NE(multi->inputButton(), nullptr);
  EXPECT_EQ(multi->inputButton()->text(), "Input 1\u2026") << "no stored choice: input 1";
  EXPECT_EQ(retired->inputButton(), nullptr);
  EXPECT_EQ(retired->boltButton(), nullptr);
  EXPECT_EQ(kit::find<QLabel>(*retired, "microphoneName")->palette().color(QPalette::WindowText), secondary);
  EXPECT_NE(kit::find(*retired, "microphoneTile")->graphicsEffect(), nullptr);
  kit::snapshot(list, "microphone_row", "states_and_retired");

  EXPECT_FALSE(multi->keepsOpen());
  kit::click(*multi->boltButton());
  settle();
  EXPECT_EQ(state->deviceWarmPolicy(), (std::map<std::string, bool>{{"C", true}}));
  EXPECT_TRUE(multi->keepsOpen());
}

TEST_F(MicrophoneRowTest, DropsReorderRetireAndLogTheirTiming) {
  auto* a = add(mic("A"), true, 0, false);
  add(mic("B"), true, 1, false);
  auto* c = add(mic("C"), true, 2, false);
  auto* graveyard = new GraveyardDropRow(*state, selection, &list);
  layout->addWidget(graveyard);
  present();
  kit::snapshot(list, "microphone_row", "graveyard_empty");
  drop(*c, "A");
  EXPECT_EQ(state->devicePriorityList(), (UIDs{"B", "C", "A"}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "SETTINGS: drop: reorder 0 ms, main thread free after 0 ms") << "the test's clock stands still";
  EXPECT_FALSE(c->dropTarget());
  selection.setUIDs({"B"});
  drop(*graveyard, "B");
  EXPECT_EQ(state->hiddenDeviceUIDs(), (std::set<std::string>{"B"}));
  EXPECT_TRUE(selection.uids().empty());
  EXPECT_EQ(log.size(), 1u) << "the retired area logs no timing";
  drop(*a, "not a microphone");
  EXPECT_EQ(state->devicePriorityList(), (UIDs{"B", "C", "A"}));
  EXPECT_EQ(state->hiddenDeviceUIDs(), (std::set<std::string>{"B"}));
}

class DeviceIconView : public kit::ViewTest {};

InputDeviceInfo device(AudioTransport transport, std::optional<std::string> manufacturer = std::nullopt) {
  InputDeviceInfo info;
  info.uid = info.name = "device";
  info.isBuiltIn = transport == AudioTransport::builtIn;
  info.transport = transport;
  info.manufacturer = std::move(manufacturer);
  return info;
}

TEST(DeviceIconChoice, FocusriteByCaseSensitiveManufacturerThenTheSymbolThenNothing) {
  struct Case {
    const char* name;
    InputDeviceInfo device;
    DeviceIcon::Shown shown;
  } cases[] = {
      {"Focusrite among other words",
       device(AudioTransport::usb, "Focusrite Audio Engineering"),
       DeviceIcon::Image{"focusrite"}},
      {"lower case falls to the symbol",
       device(AudioTransport::usb, "focusrite"),
       DeviceIcon::Symbol{"dot.radiowaves.up.forward"}},
      {"built in", device(AudioTransport::builtIn),
       DeviceIcon::Symbol{"laptopcomputer"}},
      {"bluetooth", device(AudioTransport::bluetooth), DeviceIcon::Symbol{"headphones"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceIcon::shown(c.device), c.shown) << c.name;
}

TEST_F(DeviceIconView, TakesItsSizeFromItsFontAndItsColourFromItsPalette) {
  const InputDeviceInfo focusrite = device(AudioTransport::usb, "Focusrite");
  // A transport the table does not know: "mic", which every desktop can draw (offscreen has no theme).
  const InputDeviceInfo other = device(AudioTransport::unknown);
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* image = new DeviceIcon(focusrite);
  auto* symbol = new DeviceIcon(other);
  for (DeviceIcon* icon : {image, symbol}) {
    QFont font = icon->font();
    font.setPixelSize(28);
    icon->setFont(font);
    QPalette palette = icon->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE0413A));
    icon->setPalette(palette);
    layout->addWidget(icon);
  }
  row.show();
  kit::settle();
  EXPECT_EQ(image->sizeHint().width(), image->sizeHint().height());
  EXPECT_GE(image->sizeHint().height(), 28);
  kit::snapshot(row, "settings_kit", "device_icons");
  EXPECT_EQ(symbol->content(), DeviceIcon::Shown(DeviceIcon::Symbol{"mic"}));
  {
    // The symbol comes from the icon theme, which offscreen has none: only the image's pixels are checked.
    const QImage drawn = kit::image(*image);
    int red = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (kit::colourFamily(drawn.pixelColor(x, y)) == kit::ColourFamily::red) ++red;
    EXPECT_GT(red, drawn.width()) << "drawn in the palette's colour";
  }
}

}  // namespace
}  // namespace tamsel::app
