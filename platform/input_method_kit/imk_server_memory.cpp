#include "platform/input_method_kit/imk_server_memory.h"

namespace tamsel::platform::input_method_kit {

bool isInMarkedRange(std::int64_t index, TextRange marked) {
  return marked.found() && index != NSNotFound && index >= marked.location && index - marked.location < marked.length;
}

std::int64_t MemoryTextInput::characterIndex(Point point, bool* inMarkedRange) const {
  auto index = world_.characterIndex(field_, point);
  if (inMarkedRange != nullptr) *inMarkedRange = isInMarkedRange(index, markedRange());
  return index;
}

std::optional<AttributedString> MemoryTextInput::attributedSubstring(TextRange range, TextRange* actualRange) const {
  auto text = world_.substring(field_, range, actualRange);
  if (!text) return std::nullopt;
  return AttributedString{*text, FontAttributes{}};
}

// The world's view of this server.
class IMKServerMemory::Host final : public sim::InputMethodHost {
 public:
  explicit Host(IMKServerMemory& server) : server_(server) {}
  void activateServer(std::int64_t c, std::int64_t f) override { server_.activated(c, f); }
  void deactivateServer(std::int64_t c, std::int64_t f) override { server_.deactivated(c, f); }
  void commitComposition(std::int64_t c, std::int64_t f) override { server_.committed(c, f); }
  void inputControllerWillClose(std::int64_t c, std::int64_t) override { server_.willClose(c); }
  std::optional<bool> handle(std::int64_t c, std::int64_t f, const KeyEvent& event) override {
    return server_.handled(c, f, event);
  }

 private:
  IMKServerMemory& server_;
};

IMKServerMemory::IMKServerMemory(sim::DeskWorld& world, std::string sourceID, std::string name,
                                 std::string bundleIdentifier, ControllerFactory factory)
    : IMKServer(std::move(name), std::move(bundleIdentifier), std::move(factory)),
      world_(world),
      sourceID_(std::move(sourceID)),
      host_(std::make_shared<Host>(*this)) {
  world_.attachInputMethod(sourceID_, host_);
}

IMKServerMemory::~IMKServerMemory() { paletteWillTerminate(); }

bool IMKServerMemory::paletteWillTerminate() {
  if (!host_) return false;
  world_.detachInputMethod(sourceID_, host_.get());
  host_.reset();
  return true;
}

}  // namespace tamsel::platform::input_method_kit
