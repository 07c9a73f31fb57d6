// Three real processes on one simulated desktop: the broker (tamsel-simdesk), a stand-in for Tamsel
// whose tap swallows key code 5, and a stand-in for TamselInput (started by the broker when its
// source is selected) that composes typed characters into marked text. The test itself drives.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/accessibility/accessibility_sim.h"
#include "platform/accessibility/workspace_sim.h"
#include "platform/input_sources/input_sources_sim.h"
#include "platform/async/serial_queue.h"
#include "platform/os/unix_socket.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "platform/sim/sim_desk_paths.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::desktop {
namespace {

using nlohmann::json;
using testing::RunningProgram;

constexpr const char* sourceID = "org.tamsel.inputmethod.Tamsel.source";
constexpr std::int64_t returnTag = 0x4245450011223344;

// The driver's events, waited for with a bound (real processes: there is no clock to advance).
class Inbox {
 public:
  void add(const json& event) {
    std::lock_guard lock(lock_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::optional<json> waitFor(const std::string& name, const std::function<bool(const json&)>& match = nullptr) {
    std::unique_lock lock(lock_);
    std::optional<json> found;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& event : events_) {
        if (event.value("event", "") == name && (!match || match(event))) return found = event, true;
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<json> events_;
};

class DeskProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = ensurePrivateFolder(folder.path() / "data");
    ASSERT_TRUE(ensurePrivateFolder(folder.path() / "run"));
    registry = *ensurePrivateFolder(*data / "tamsel-simdesk" / "input-methods");
    socket = folder.path() / "run" / "simdesk.sock";
    environment = {"TAMSEL_SIMDESK=" + socket.string(), "XDG_DATA_HOME=" + data->string(),
                   "XDG_RUNTIME_DIR=" + (folder.path() / "run").string()};
    ASSERT_TRUE(sim::writeInputMethodDescriptor(
        registry, {sourceID, "org.tamsel.inputmethod.Tamsel", "Tamsel", platform::testing::buildPath(TAMSEL_INPUT_PEER), true, true, true}));
    broker = testing::startProgram({platform::testing::buildPath(TAMSEL_SIMDESK_PROGRAM), "--socket", socket.string(), "--registry", registry.string(),
                                    "--stop-with-stdin"},
                                   environment, true);
    ASSERT_EQ(testing::readLine(broker), "ready " + socket.string());
    // Handlers run on a queue of their own: they may make requests (the input sources' notices do).
    auto connected = sim::SimDeskClient::connect(
        socket, [queue = handlers](std::function<void()> work) { queue.async(std::move(work)); }, Clock::monotonic());
    ASSERT_TRUE(connected) << connected.error().description();
    client = *connected;
    driver = std::make_unique<sim::SimDeskDriver>(client);
    client->addEventHandler([inbox = inbox](const json& event) { inbox->add(event); });
    ASSERT_TRUE(client->request("subscribe"));
    auto app = driver->launch("org.example.chat", "Chat");
    ASSERT_TRUE(app);
    auto window = driver->addWindow(*app, "Chat", {0, 0, 800, 600});
    ASSERT_TRUE(window);
    auto added = driver->addField(*window, {});
    ASSERT_TRUE(added);
    field = *added;
    ASSERT_TRUE(driver->focus(field));
    tamsel = testing::startProgram({platform::testing::buildPath(TAMSEL_TAMSEL_PEER), "5"}, environment, true);
    auto ready = testing::readLine(tamsel);
    ASSERT_TRUE(ready.starts_with("ready pid=")) << ready;
    tamselPid = std::stoi(ready.substr(10));
    ASSERT_EQ(driver->selectInputSource(sourceID), 0);
    auto serving = inbox->waitFor("inputMethodServing");
    ASSERT_TRUE(serving) << "the input method never served its source";
    inputMethodPid = (*serving)["pid"].get<std::int32_t>();
  }

  void TearDown() override { stopAll(); }

  // Ends the stand-in and the broker (which stops the input method); at most once.
  void stopAll() {
    driver.reset();
    client.reset();
    if (tamsel.pid > 0) testing::stopProgram(tamsel);
    tamsel = {};
    if (broker.pid > 0) brokerOutput = testing::finishProgram(broker).output;  // closing its input stops it
    broker = {};
  }

  // Runs the events already queued for the handlers. The broker sends a request's notices before its
  // answer, so after a request returns this delivers them while the test's own handlers still exist.
  void drainHandlers() {
    std::promise<void> drained;
    handlers.async([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  json call(std::string_view op, const json& fields = json::object()) {
    auto answer = client->request(op, fields);
    EXPECT_TRUE(answer) << answer.error().description();
    return answer ? *answer : json::object();
  }

  sim::KeyDelivery key(std::uint16_t keyCode, const std::string& characters = "") {
    auto delivery = driver->key({.keyCode = keyCode, .characters = characters});
    EXPECT_TRUE(delivery) << delivery.error().description();
    return delivery.value_or(sim::KeyDelivery{});
  }

  static std::string hex(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
  }

  static std::vector<std::string> linesUntil(const RunningProgram& program, const std::string& last) {
    std::vector<std::string> lines;
    for (auto line = testing::readLine(program); line != last && !line.empty(); line = testing::readLine(program)) {
      lines.push_back(line);
    }
    return lines;
  }

  sim::DeskField readField() {
    auto read = driver->field(field);
    EXPECT_TRUE(read) << read.error().description();
    return read.value_or(sim::DeskField{});
  }

  testing::TempFolder folder{"simdesk"};
  SerialQueue handlers{"org.tamsel.tests.simdesk-driver"};
  std::filesystem::path registry;
  std::filesystem::path socket;
  std::vector<std::string> environment;
  RunningProgram broker;
  RunningProgram tamsel;
  std::shared_ptr<sim::SimDeskClient> client;
  std::unique_ptr<sim::SimDeskDriver> driver;
  // Shared with the handlers, whose queue and reader thread can outlive the fixture: an event that
  // arrives as the test ends must find no member gone.
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::int64_t field = 0;
  std::int32_t tamselPid = 0;
  std::int32_t inputMethodPid = 0;
  std::string brokerOutput;
};

TEST_F(DeskProcesses, KeysPassTheTapThenTheInputMethodThenTheField) {
  auto typed = key(0, "a");
  EXPECT_EQ(typed.tapsSeen.size(), 1u);
  EXPECT_FALSE(typed.swallowedByTap);
  EXPECT_TRUE(typed.consumedByController) << "the input method composes letters";
  auto composing = readField();
  EXPECT_EQ(composing.value, u"a");
  EXPECT_EQ(composing.marked, (sim::TextRange{0, 1}));

  auto swallowed = key(5, "x");
  EXPECT_TRUE(swallowed.swallowedByTap);
  EXPECT_FALSE(swallowed.consumedByController);
  EXPECT_FALSE(swallowed.field);
  EXPECT_EQ(readField().value, u"a") << "a swallowed key reaches nobody else";

  auto escape = key(53);
  EXPECT_FALSE(escape.consumedByController);
  EXPECT_EQ(escape.field, field) << "a key the input method passes on reaches the field";

  // The tagged Return that Tamsel posts passes its own tap, which sees the tag, and is submitted.
  auto command = "return " + hex(returnTag) + "\n";
  ASSERT_EQ(write(tamsel.input, command.data(), command.size()), static_cast<ssize_t>(command.size()));
  auto tapLines = linesUntil(tamsel, "posted");
  auto submitted = readField();
  ASSERT_EQ(submitted.submissions.size(), 1u);
  EXPECT_EQ(submitted.submissions[0].sourceUserData, returnTag);
  EXPECT_EQ(tapLines, (std::vector<std::string>{"tap keyDown 0 userData=0", "tap keyDown 5 userData=0",
                                                "tap keyDown 53 userData=0", "tap keyDown 36 userData=" + hex(returnTag)}));

  // The input method saw the keys that passed the tap, in order, and never the swallowed one.
  stopAll();
  auto ime = brokerOutput;
  EXPECT_NE(ime.find("ime activate " + std::to_string(field)), std::string::npos) << ime;
  auto first = ime.find("ime handle 0 consumed=1");
  auto second = ime.find("ime handle 53 consumed=0");
  auto third = ime.find("ime handle 36 consumed=0");
  EXPECT_TRUE(first < second && second < third) << ime;
  EXPECT_EQ(ime.find("ime handle 5 "), std::string::npos) << ime;
}

TEST_F(DeskProcesses, KillingTheInputMethodMidCompositionLeavesTheFieldConsistent) {
  key(0, "h");
  key(0, "i");
  ASSERT_EQ(readField().marked, (sim::TextRange{0, 2}));
  ASSERT_TRUE(driver->terminate(inputMethodPid));
  ASSERT_TRUE(inbox->waitFor("inputMethodStopped"));
  auto left = readField();
  EXPECT_EQ(left.value, u"hi");
  EXPECT_FALSE(left.marked.found());
  EXPECT_EQ(left.selection, (sim::TextRange{2, 0}));
  auto typed = key(0, "!");
  EXPECT_FALSE(typed.consumedByController);
  EXPECT_EQ(readField().value, u"hi!");
}

TEST_F(DeskProcesses, AProcessThatGoesLeavesNoSubscriberNorTap) {
  auto before = call("status");
  testing::stopProgram(tamsel);
  tamsel = {};
  ASSERT_TRUE(inbox->waitFor("didTerminateApplication", [&](const json& e) { return e.value("pid", 0) == tamselPid; }));
  auto after = call("status");
  EXPECT_EQ(after["connections"].get<int>(), before["connections"].get<int>() - 1);
  EXPECT_EQ(after["subscribers"].get<int>(), before["subscribers"].get<int>() - 1);
  auto unswallowed = key(5);
  EXPECT_TRUE(unswallowed.tapsSeen.empty());
  EXPECT_FALSE(unswallowed.swallowedByTap);
}

// The test process reads the same desktop through the interfaces' sim backends.
TEST_F(DeskProcesses, TheInterfacesOverTheBrokerSeeWhatTheOtherProcessesDid) {
  key(0, "o");
  key(0, "k");
  auto hello = call("hello");
  accessibility::AccessibilitySim ax(client, hello["pid"].get<std::int32_t>());
  ASSERT_TRUE(ax.isProcessTrusted());
  auto focused = accessibility::copyElement(ax, accessibility::Accessibility::systemWideElement(), sim::AXNames::focusedUIElement);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->id, field);
  EXPECT_EQ(accessibility::copyText(ax, *focused, sim::AXNames::value), u"ok") << "the input method's marked text";
  EXPECT_EQ(ax.setMessagingTimeout(accessibility::Accessibility::systemWideElement(), 0.25), sim::AXError::success);
  EXPECT_EQ(accessibility::copyRange(ax, *focused, sim::AXNames::selectedTextRange), (sim::TextRange{2, 0}));

  accessibility::WorkspaceSim workspace(client, Clock::monotonic());
  auto frontmost = workspace.frontmostApplication();
  ASSERT_TRUE(frontmost);
  EXPECT_EQ(frontmost->bundleIdentifier, "org.example.chat");
  const auto windows = workspace.windowList(true);
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(workspace.ownerProcess(windows.front().number), frontmost->processIdentifier);
  EXPECT_EQ(windows.front().layer, 0) << "every simulated window counts as a normal one";
  const auto screens = workspace.screenInfos();
  ASSERT_EQ(screens.size(), workspace.screens().size());
  EXPECT_EQ(screens.front().visibleFrame, screens.front().frame) << "the broker's world sets no work area";
  auto tamselApp = workspace.runningApplication(tamselPid);
  ASSERT_TRUE(tamselApp);
  EXPECT_LT(std::chrono::abs(tamselApp->launchDate - std::chrono::system_clock::now()), std::chrono::seconds(60));

  session::RecordingNotificationCenter center;
  input_sources::InputSourcesSim sources(client, registry, center, Clock::monotonic());
  input_sources::InputSource other{"org.example.other.source", "org.example.other", "Other", "/opt/other/ime"};
  ASSERT_EQ(sources.registerInputSource(other), input_sources::noErr);
  ASSERT_EQ(sources.list("org.example.other", true).size(), 1u);
  EXPECT_TRUE(sources.list("org.example.other", false).empty());
  ASSERT_EQ(sources.enable(other.sourceID), input_sources::noErr);
  auto stored = sim::readInputMethodDescriptor(sim::descriptorPath(registry, other.sourceID));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->enabled) << "the enabled state is written back";
  EXPECT_EQ(sources.openApplication(platform::testing::buildPath(TAMSEL_INPUT_PEER)), inputMethodPid) << "no second copy";
  EXPECT_TRUE(sources.loginStartedAt().has_value());
  drainHandlers();  // the notices of enable and register reach sources and center before they go
}

TEST_F(DeskProcesses, AMalformedLineEndsOnlyThatConnection) {
  auto fd = tamselSocketConnection(socket.string());
  ASSERT_TRUE(fd);
  std::string garbage = "{\"id\": 1, \"op\": \n";
  ASSERT_GT(::send(*fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), 0);
  char byte;
  EXPECT_EQ(::recv(*fd, &byte, 1, 0), 0) << "the broker ends the connection";
  ::close(*fd);
  EXPECT_EQ(readField().value, u"");
  EXPECT_EQ(key(0, "k").consumedByController.has_value(), true) << "the broker and the other peers go on";
}

}  // namespace
}  // namespace tamsel::platform::desktop
