#pragma once
// The in-memory twin of InputMethodKit: the server attaches itself to a DeskWorld of this process
// as the input method of `sourceID`; the world calls its controllers on the thread that changes
// the focus or injects the key, and each controller's client reads and writes the world's field.
#include <memory>

#include "platform/input_method_kit/imk_server.h"

namespace tamsel::platform::input_method_kit {

class MemoryTextInput final : public IMKTextInput {
 public:
  MemoryTextInput(sim::DeskWorld& world, std::int64_t field) : world_(world), field_(field) {}
  TextRange selectedRange() const override { return world_.selectedRange(field_).value_or(TextRange{}); }
  TextRange markedRange() const override { return world_.markedRange(field_).value_or(TextRange{}); }
  void setMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) override {
    world_.setMarkedText(field_, text, selectionRange, replacementRange);
  }
  bool insertText(const std::u16string& text, TextRange replacementRange) override {
    return world_.insertText(field_, text, replacementRange);
  }
  Rect firstRect(TextRange range, TextRange* actualRange) const override {
    return world_.firstRect(field_, range, actualRange).value_or(Rect{});
  }
  std::optional<FontAttributes> attributes(std::int64_t index, Rect* lineHeightRectangle) const override {
    return world_.attributes(field_, index, lineHeightRectangle);
  }
  std::int64_t characterIndex(Point point, bool* inMarkedRange) const override;
  std::optional<AttributedString> attributedSubstring(TextRange range, TextRange* actualRange) const override;
  std::int64_t length() const override { return world_.length(field_).value_or(0); }
  std::optional<std::string> bundleIdentifier() const override { return world_.bundleIdentifier(field_); }
  std::int64_t uniqueClientIdentifier() const override { return field_; }

 private:
  sim::DeskWorld& world_;
  std::int64_t field_;
};

class IMKServerMemory final : public IMKServer {
 public:
  IMKServerMemory(sim::DeskWorld& world, std::string sourceID, std::string name, std::string bundleIdentifier,
                  ControllerFactory factory);
  ~IMKServerMemory() override;
  bool paletteWillTerminate() override;

 protected:
  std::shared_ptr<IMKTextInput> makeClient(std::int64_t field) override {
    return std::make_shared<MemoryTextInput>(world_, field);
  }

 private:
  class Host;
  sim::DeskWorld& world_;
  std::string sourceID_;
  std::shared_ptr<Host> host_;
};

// Whether an index lies in a marked range (shared by both clients).
bool isInMarkedRange(std::int64_t index, TextRange marked);

}  // namespace tamsel::platform::input_method_kit
