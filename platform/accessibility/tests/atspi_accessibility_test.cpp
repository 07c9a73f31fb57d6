// AtspiAccessibility against the GTK test window on a private desktop; the window's own reports
// (text, caret and selection in code points, frames and character rectangles from GTK and Pango)
// are the independent side.
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/accessibility/x11_workspace.h"

#include <chrono>
#include <set>
#include <vector>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::platform::accessibility {
namespace {

using testing::desktop::DesktopSession;
using testing::desktop::TestWindow;
using testing::desktop::WindowEvent;

// a, U+1F600, e + U+0301, b: code points 0..5, UTF-16 units 0, 1, 3, 4, 5, 6.
const std::string mixed = "a\xF0\x9F\x98\x80" "e\xCC\x81" "b";
const std::u16string mixed16 = u"a\U0001F600e\u0301b";

// The window registers with the accessibility bus on its own time: reads are retried until they
// answer as wanted, within a bound.
template <class Read>
auto eventually(Read read, const std::function<bool(const decltype(read())&)>& wanted) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto value = read();
  while (!wanted(value) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = read();
  }
  return value;
}

struct Lane {
  std::unique_ptr<AtspiAccessibility> ax;
  AXElementRef focusedField(const std::string& why) {
    auto focused = eventually([&] { return ax->copyAttributeValue(AXElementRef::systemWide(), AXNames::focusedUIElement); },
                              [](const auto& v) { return v.has_value(); });
    EXPECT_TRUE(focused.has_value()) << why;
    return focused ? std::get<AXElementRef>(*focused) : AXElementRef{};
  }
};

// The descriptors the default main context (the main thread's loop) would poll now.
std::set<int> polledByTheDefaultContext() {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return {};
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  std::vector<GPollFD> fds(16);
  gint timeout = 0;
  gint count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
  if (count > static_cast<gint>(fds.size())) {
    fds.resize(static_cast<std::size_t>(count));
    count = g_main_context_query(context, priority, &timeout, fds.data(), count);
  }
  g_main_context_check(context, priority, fds.data(), count);
  g_main_context_release(context);
  std::set<int> polled;
  for (gint i = 0; i < count; ++i) polled.insert(fds[static_cast<std::size_t>(i)].fd);
  return polled;
}

std::string isEnabled(const DesktopSession& session) {
  return session.run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                      "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"})
      .output;
}

// One desktop, test window and AT-SPI connection for all the cases a process runs: libatspi connects
// once per process (connect() refuses another accessibility bus), so the cases share them, whether
// ctest runs each in a process of its own or the program runs them together.
class AtspiLane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (skip = testing::desktop::missingLanePart(); !skip.empty()) return;
    auto started = DesktopSession::start();
    if (!started) return fail(started.error());
    session = std::move(*started);
    session->enter();
    before = isEnabled(*session);
    polledBeforeConnecting = polledByTheDefaultContext();
    auto opened = session->openTestWindow();
    if (!opened) return fail(opened.error());
    window = std::move(*opened);
    auto connected = AtspiAccessibility::connect(session->display());
    if (!connected) return fail(connected.error());
    lane.ax = std::move(*connected);
  }
  static void TearDownTestSuite() {
    lane.ax.reset();
    window.reset();
    session.reset();
  }
  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << "the real-desktop lane needs " << skip << " (scripts/desktop installs it)";
    ASSERT_TRUE(error.empty()) << error;
  }
  static void fail(std::string why) { error = std::move(why); }

  static inline std::string skip;
  static inline std::string error;
  static inline std::unique_ptr<DesktopSession> session;
  static inline std::string before;  // org.a11y.Status.IsEnabled before the connection
  static inline std::set<int> polledBeforeConnecting;
  static inline std::unique_ptr<TestWindow> window;
  static inline Lane lane;
};

TEST_F(AtspiLane, TheFrontmostFieldsTextCaretAndSelectionCountUTF16) {
  TestWindow& window = *AtspiLane::window;
  auto& ax = *lane.ax;
  auto app = ax.copyAttributeValue(AXElementRef::systemWide(), AXNames::focusedApplication);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(std::get<AXElementRef>(*app), AXElementRef::application(window.pid()));
  EXPECT_EQ(copyText(ax, AXElementRef::application(window.pid()), AXNames::role), u"AXApplication");
  EXPECT_EQ(ax.processIdentifier(), static_cast<std::int32_t>(::getpid()));

  window.setText("plain", mixed, 4);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["caret"] == 4 && e["text"] == mixed; }));
  auto field = lane.focusedField("the plain entry has the focus");
  EXPECT_EQ(field.pid, window.pid());
  EXPECT_EQ(copyText(ax, field, AXNames::role), u"AXTextField");
  EXPECT_FALSE(ax.copyAttributeValue(field, AXNames::subrole).has_value());
  auto value = eventually([&] { return copyText(ax, field, AXNames::value); },
                          [](const auto& v) { return v == mixed16; });
  EXPECT_EQ(value, mixed16);
  EXPECT_EQ(copyRange(ax, field, AXNames::selectedTextRange), (TextRange{5, 0})) << "caret after the combining mark";
  EXPECT_EQ(std::get<std::int64_t>(*ax.copyAttributeValue(field, AXNames::numberOfCharacters)), 6);
  EXPECT_EQ(std::get<std::u16string>(*ax.copyParameterizedAttributeValue(field, AXNames::stringForRange, TextRange{1, 2})),
            u"\U0001F600");

  window.select("plain", 1, 3);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["selection"] == nlohmann::json::array({1, 3}); }));
  auto selection = eventually([&] { return copyRange(ax, field, AXNames::selectedTextRange); },
                              [](const auto& r) { return r == TextRange{1, 3}; });
  EXPECT_EQ(selection, (TextRange{1, 3}));
  EXPECT_EQ(copyText(ax, field, AXNames::selectedText), u"\U0001F600e");

  // Written in UTF-16 units, seen by the window in code points.
  EXPECT_EQ(ax.setAttributeValue(field, AXNames::selectedTextRange, TextRange{3, 2}), AXError::success);
  EXPECT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["selection"] == nlohmann::json::array({2, 4}); }));
  EXPECT_EQ(ax.setAttributeValue(field, AXNames::selectedTextRange, TextRange{6, 0}), AXError::success);
  EXPECT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["caret"] == 5; }));

  EXPECT_EQ(ax.setAttributeValue(AXElementRef::application(window.pid()), AXNames::manualAccessibility, AXValue{true}),
            AXError::success);
  EXPECT_EQ(isEnabled(*session), before) << "org.a11y.Status.IsEnabled is left alone";
}

TEST_F(AtspiLane, ThePasswordEntryIsSecureAndItsTextNeverComesBack) {
  TestWindow& window = *AtspiLane::window;
  auto& ax = *lane.ax;
  window.focus("password");
  window.setText("password", "hunter2");
  ASSERT_TRUE(window.waitForState("password", [](const WindowEvent& e) { return e["text"] == "hunter2"; }));
  auto field = eventually([&] { return lane.focusedField("the password entry"); },
                          [&](const AXElementRef& f) { return copyText(ax, f, AXNames::subrole).has_value(); });
  EXPECT_EQ(copyText(ax, field, AXNames::subrole), u"AXSecureTextField");
  EXPECT_EQ(copyText(ax, field, AXNames::role), u"AXTextField");
  EXPECT_TRUE(ax.isSecureEventInputEnabled());
  EXPECT_EQ(ax.copyAttributeValue(field, AXNames::value).error(), AXError::noValue);
  EXPECT_EQ(ax.copyAttributeValue(field, AXNames::selectedText).error(), AXError::noValue);
  EXPECT_EQ(ax.copyParameterizedAttributeValue(field, AXNames::stringForRange, TextRange{0, 3}).error(), AXError::noValue);
  EXPECT_EQ(copyRange(ax, field, AXNames::selectedTextRange), (TextRange{7, 0}));

  window.focus("plain");
  (void)eventually([&] { return lane.focusedField("back in the plain entry"); },
                          [&](const AXElementRef& f) { return !copyText(ax, f, AXNames::subrole).has_value(); });
  EXPECT_FALSE(ax.isSecureEventInputEnabled());
}

TEST_F(AtspiLane, ThePlaceholderAndTheFramesMatchTheWindowsReport) {
  TestWindow& window = *AtspiLane::window;
  auto& ax = *lane.ax;
  window.focus("placeholder");
  auto field = eventually([&] { return lane.focusedField("the placeholder entry"); },
                          [&](const AXElementRef& f) { return copyText(ax, f, AXNames::placeholderValue).has_value(); });
  EXPECT_EQ(copyText(ax, field, AXNames::placeholderValue), u"Search the archive");
  EXPECT_EQ(copyText(ax, field, AXNames::value), u"");

  window.focus("plain");
  window.setText("plain", mixed, 0);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == mixed; }));
  auto plain = eventually([&] { return lane.focusedField("the plain entry"); },
                          [&](const AXElementRef& f) { return copyText(ax, f, AXNames::value) == mixed16; });
  auto geometry = window.geometry("plain");
  ASSERT_TRUE(geometry.has_value()) << geometry.error();
  const auto& frame = (*geometry)["frame"];
  auto position = std::get<Point>(*ax.copyAttributeValue(plain, AXNames::position));
  auto size = std::get<Size>(*ax.copyAttributeValue(plain, AXNames::size));
  EXPECT_EQ(position, (Point{frame[0].get<double>(), frame[1].get<double>()}));
  EXPECT_EQ(size, (Size{frame[2].get<double>(), frame[3].get<double>()}));

  // Each character's bounds, asked in UTF-16, against Pango's rectangle of that code point.
  const auto& characters = (*geometry)["characters"];
  ASSERT_EQ(characters.size(), 5u);
  const std::int64_t starts[] = {0, 1, 3, 4, 5};
  const std::int64_t lengths[] = {1, 2, 1, 1, 1};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto bounds = ax.copyParameterizedAttributeValue(plain, AXNames::boundsForRange, TextRange{starts[i], lengths[i]});
    ASSERT_TRUE(bounds.has_value());
    auto rect = std::get<Rect>(*bounds);
    EXPECT_NEAR(rect.x, characters[i][0].get<double>(), 1);
    EXPECT_NEAR(rect.y, characters[i][1].get<double>(), 1);
    EXPECT_NEAR(rect.height, characters[i][3].get<double>(), 1);
  }
  // The caret after the last character: a zero-width rectangle at its trailing edge.
  auto caret = std::get<Rect>(*ax.copyParameterizedAttributeValue(plain, AXNames::boundsForRange, TextRange{6, 0}));
  EXPECT_EQ(caret.width, 0);
  EXPECT_NEAR(caret.x, characters[4][0].get<double>() + characters[4][2].get<double>(), 1);
  EXPECT_EQ(ax.copyParameterizedAttributeValue(plain, AXNames::boundsForRange, TextRange{5, 4}).error(),
            AXError::illegalArgument);

  auto windowRef = copyElement(ax, plain, AXNames::window);
  ASSERT_TRUE(windowRef.has_value());
  EXPECT_EQ(windowRef->kind, AXElementRef::Kind::window);
  EXPECT_EQ(copyText(ax, *windowRef, AXNames::title), u"Tamsel desktop test window");
}

// libatspi opens a direct connection to the window's application; had it gone on the default main
// context, a main thread's loop would dispatch it while a reader on another thread waits on it.
TEST_F(AtspiLane, NoConnectionOfTheReaderIsOnTheMainThreadsContext) {
  TestWindow& window = *AtspiLane::window;
  auto& ax = *lane.ax;
  window.setText("plain", "direct", 6);
  ASSERT_TRUE(window.waitForState("plain", [](const WindowEvent& e) { return e["text"] == "direct"; }));
  auto field = lane.focusedField("the plain entry has the focus");
  auto value = eventually([&] { return copyText(ax, field, AXNames::value); }, [](const auto& v) { return v == u"direct"; });
  EXPECT_EQ(value, u"direct");
  EXPECT_TRUE(ax.copyAttributeValue(field, AXNames::position).has_value());
  EXPECT_EQ(polledByTheDefaultContext(), polledBeforeConnecting);
}

// A connect for another display would read the first desktop's bus through libatspi: refused, naming both.
TEST_F(AtspiLane, AConnectForAnotherDesktopIsRefused) {
  auto again = AtspiAccessibility::connect(session->display());
  EXPECT_TRUE(again.has_value()) << again.error();
  auto other = AtspiAccessibility::connect(":4242");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().find("libatspi is bound to the accessibility bus of DISPLAY=" + session->display()),
            std::string::npos)
      << other.error();
}

TEST(X11Workspace, TheWindowManagersActiveWindowNamesTheFrontmostApplication) {
  TAMSEL_DESKTOP_LANE(session);
  auto opened = session->openTestWindow();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& window = **opened;
  auto workspace = X11Workspace::open(session->display(), Clock::monotonic());
  ASSERT_TRUE(workspace);
  auto front = workspace->frontmostApplication();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->processIdentifier, window.pid());
  EXPECT_TRUE(front->isActive);
  EXPECT_EQ(front->bundleIdentifier, "x11.python3");
  EXPECT_GT(front->launchUptime, 0);
  EXPECT_EQ(workspace->ownerProcess(static_cast<std::int64_t>(window.windowID())), window.pid());
  auto windows = workspace->windowList(true);
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front().name, "Tamsel desktop test window");
  ASSERT_EQ(workspace->screens().size(), 1u);
  EXPECT_EQ(workspace->screens()[0], (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(windows.front().layer, 0) << "a normal window";
  const auto screens = workspace->screenInfos();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 800}));
  EXPECT_GE(screens[0].visibleFrame.minX(), 0);
  EXPECT_LE(screens[0].visibleFrame.maxY(), 800) << "the work area inside the root window";
  EXPECT_EQ(screens[0].name, "screen") << "Xvfb's one output, RandR's monitor";
  EXPECT_EQ(screens[0].scale, 1) << "no Xft.dpi";
  EXPECT_EQ(workspace->runningApplication(window.pid())->processIdentifier, window.pid());
}

TEST(X11Workspace, TheScreensAndTheScaleAreKeptUntilTheServerReportsAChange) {
  TAMSEL_DESKTOP_LANE(session);
  auto workspace = X11Workspace::open(session->display(), Clock::monotonic());
  ASSERT_TRUE(workspace);
  const auto first = workspace->screenInfos();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].scale, 1);
  // Another client splits the root window and scales the desktop, as a display setting would:
  // the kept monitors and scale give way to the server's.
  ASSERT_EQ(session->run({"xrandr", "--setmonitor", "Right", "640/170x800/225+640+0", "none"}).status, 0);
  auto split = eventually([&] { return workspace->screenInfos(); }, [](const auto& infos) { return infos.size() == 2; });
  ASSERT_EQ(split.size(), 2u) << "RandR's new monitor";
  EXPECT_TRUE(split[0].name == "Right" || split[1].name == "Right");
  ASSERT_EQ(session->run({"sh", "-c", "printf 'Xft.dpi:\\t192\\n' | xrdb -nocpp -merge"}).status, 0);
  auto scaled = eventually([&] { return workspace->screenInfos(); },
                           [](const auto& infos) { return !infos.empty() && infos[0].scale == 2; });
  ASSERT_FALSE(scaled.empty());
  EXPECT_EQ(scaled[0].scale, 2) << "the resource database's new Xft.dpi";
  ASSERT_EQ(session->run({"xrandr", "--delmonitor", "Right"}).status, 0);
  auto whole = eventually([&] { return workspace->screenInfos(); }, [](const auto& infos) { return infos.size() == 1; });
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].frame, (Rect{0, 0, 1280, 800}));
}

}  // namespace
}  // namespace tamsel::platform::accessibility
