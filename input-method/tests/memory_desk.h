#pragma once
// An in-process desktop for the input method: an editor with two fields and a chat application with
// one, on a clock the test drives, and the input method's own process.
#include <chrono>
#include <functional>

#include "platform/desktop/desktop.h"
#include "platform/session/notification_center.h"

namespace tamsel::input_method::testing {

struct MemoryDesk {
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(1000)}};
  platform::sim::DeskWorld world{clock};
  platform::session::RecordingNotificationCenter center;
  std::int32_t imePid = world.launchApplication("org.tamsel.inputmethod.Tamsel", "TamselInput");
  platform::desktop::Desktop desk =
      platform::desktop::memoryDesktop(world, imePid, [](std::function<void()> work) { work(); }, center);
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t editorWindow = *world.addWindow(editor, "Draft", {0, 0, 900, 700});
  std::int64_t field = *world.addField(editorWindow, {.frame = {20, 40, 600, 24}});
  std::int64_t secondField = *world.addField(editorWindow, {.frame = {20, 80, 600, 24}});
  std::int32_t chat = world.launchApplication("org.example.chat", "Chat");
  std::int64_t chatWindow = *world.addWindow(chat, "Chat", {0, 0, 500, 500});
  std::int64_t chatField = *world.addField(chatWindow, {.frame = {20, 40, 400, 24}});
};

}  // namespace tamsel::input_method::testing
