// The focused field across processes: the simulated desktop's broker as its own program, a driver
// connection that lays out another application's fields, and this test as the application reading
// them through the desktop's Accessibility interface and workspace.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/capture/field/focused_field_context.h"
#include "app/capture/field/atspi_geometry.h"
#include "platform/accessibility/accessibility_sim.h"
#include "platform/accessibility/workspace_sim.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/user_folders.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::field {
namespace {

namespace ax = platform::accessibility;
namespace sim = platform::sim;

class SimDeskField : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensurePrivateFolder(folder.path() / "run"));
    broker = platform::testing::startProgram({platform::testing::buildPath(TAMSEL_SIMDESK_PROGRAM), "--socket", socket.string(), "--registry",
                                              (folder.path() / "registry").string(), "--stop-with-stdin"},
                                             {"XDG_DATA_HOME=" + (folder.path() / "data").string()}, true);
    ASSERT_EQ(platform::testing::readLine(broker), "ready " + socket.string());
    driverClient = connect();
    ASSERT_TRUE(driverClient && driverClient->request("hello", {{"role", "driver"}}));
    appClient = connect();
    ASSERT_TRUE(appClient &&
                appClient->request("hello", {{"role", "application"}, {"bundleID", "org.tamsel.tests.field"}, {"name", "Tamsel"}}));
    driver = std::make_unique<sim::SimDeskDriver>(driverClient);
    access = std::make_unique<ax::AccessibilitySim>(appClient, getpid());
    workspace = std::make_unique<ax::WorkspaceSim>(appClient, platform::Clock::monotonic());
    auto launched = driver->launch("org.example.notes", "Notes");
    ASSERT_TRUE(launched);
    notes = *launched;
    window = *driver->addWindow(notes, "Draft", {0, 0, 800, 600});
  }
  void TearDown() override {
    access.reset();
    workspace.reset();
    driver.reset();
    driverClient.reset();
    appClient.reset();
    if (broker.pid > 0) platform::testing::finishProgram(broker);
  }
  std::shared_ptr<sim::SimDeskClient> connect() {
    auto client = sim::SimDeskClient::connect(socket, [](std::function<void()> work) { work(); }, platform::Clock::monotonic());
    EXPECT_TRUE(client) << client.error().description();
    return client ? *client : nullptr;
  }
  std::int64_t addField(const sim::FieldSpec& spec) {
    auto field = driver->addField(window, spec);
    EXPECT_TRUE(field) << field.error().description();
    return field.value_or(0);
  }
  FieldLog log() {
    return {.text = [this](std::string_view line) { lines.emplace_back(line); }};
  }

  platform::testing::TempFolder folder{"field-simdesk"};
  std::filesystem::path socket = folder.path() / "run" / "simdesk.sock";
  platform::testing::RunningProgram broker;
  std::shared_ptr<sim::SimDeskClient> driverClient;
  std::shared_ptr<sim::SimDeskClient> appClient;
  std::unique_ptr<sim::SimDeskDriver> driver;
  std::unique_ptr<ax::AccessibilitySim> access;
  std::unique_ptr<ax::WorkspaceSim> workspace;
  std::int32_t notes = 0;
  std::int64_t window = 0;
  std::vector<std::string> lines;
};

TEST_F(SimDeskField, ContextPlaceholderAndPasswordOfAnotherApplication) {
  auto draft = addField({.role = "AXTextArea", .value = u"Dear team, the plan", .placeholder = u"Message"});
  auto empty = addField({.value = u"Search", .placeholder = u"Search"});
  auto password = addField({.secure = true, .value = u"hunter2", .placeholder = {}});
  ASSERT_TRUE(driver->focus(draft));
  ASSERT_EQ(access->setAttributeValue({ax::AXElementRef::Kind::field, notes, draft}, ax::AXNames::selectedTextRange,
                                      ax::AXValue{ax::TextRange{5, 4}}),
            ax::AXError::success);
  AXContext context(*access, *workspace, log());

  auto read = context.axReadInsertionContext(notes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (InsertionContext{.before = "Dear ",
                                     .after = ", the plan",
                                     .role = "AXTextArea",
                                     .valueLength = 19,
                                     .caret = 5,
                                     .selectionLength = 4,
                                     .caretUTF16 = 5}));
  EXPECT_FALSE(context.axFocusedFieldIsSecure(notes));

  ASSERT_TRUE(driver->focus(empty));
  read = context.axReadInsertionContext(notes);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isPlaceholder);
  EXPECT_EQ(read->before, "");

  ASSERT_TRUE(driver->focus(password));
  EXPECT_TRUE(context.axFocusedFieldIsSecure(notes));
  EXPECT_FALSE(context.axReadInsertionContext(notes));

  for (const auto& line : lines) {
    for (const char* text : {"Dear", "plan", "Search", "hunter2"}) EXPECT_EQ(line.find(text), std::string::npos) << line;
  }
}

// The geometry of a fixed-metric field equals the broker's own client rectangle once flipped.
TEST_F(SimDeskField, CaretAndOutlineMatchTheBrokersRectangles) {
  auto draft = addField({.value = u"Dear team", .placeholder = {}, .frame = {20, 40, 400, 24}});
  ASSERT_TRUE(driver->focus(draft));
  ASSERT_EQ(access->setAttributeValue({ax::AXElementRef::Kind::field, notes, draft}, ax::AXNames::selectedTextRange,
                                      ax::AXValue{ax::TextRange{5, 4}}),
            ax::AXError::success);
  platform::MainQueue queue;
  platform::async::MainActor actor(queue);
  FrontmostApplication frontmost(*workspace, platform::session::deliverOn(queue));
  AXGeometry geometry(*access, *workspace, frontmost, platform::Clock::monotonic(), log());
  auto task = platform::async::spawn(actor.executor(), geometry.axReadFieldGeometry(notes));
  ASSERT_TRUE(actor.runUntil([&] { return task.isFinished(); }));
  auto read = task.wait();
  ASSERT_TRUE(read);

  auto broker = driverClient->request("client.firstRect", {{"field", draft}, {"range", {{"location", 9}, {"length", 0}}}});
  ASSERT_TRUE(broker) << broker.error().description();
  // The input method's character rectangle is one box above the box (as clients report it): lowered
  // by its height, it is the caret Accessibility reads.
  auto lowered = [](const nlohmann::json& r) {
    return ax::Rect{r["x"].get<double>(), r["y"].get<double>() - r["height"].get<double>(), r["width"].get<double>(),
                    r["height"].get<double>()};
  };
  EXPECT_EQ(read->caret, lowered((*broker)["rect"]));
  auto screens = workspace->screens();
  ASSERT_FALSE(screens.empty());
  double height = screens.front().maxY();
  EXPECT_EQ(read->outline, (ax::Rect{18, height - 66, 404, 28}));
  EXPECT_EQ(read->role, "AXTextField");
  EXPECT_FALSE(read->caretFromFrame);
  EXPECT_TRUE(read->onScreen);

  auto selection = platform::async::spawn(actor.executor(), geometry.axFrontmostSelection());
  ASSERT_TRUE(actor.runUntil([&] { return selection.isFinished(); }));
  auto selected = selection.wait();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->text, "team");
  auto span = driverClient->request("client.firstRect", {{"field", draft}, {"range", {{"location", 5}, {"length", 4}}}});
  ASSERT_TRUE(span);
  EXPECT_EQ(selected->rect, lowered((*span)["rect"]));
}

}  // namespace
}  // namespace tamsel::app::field
