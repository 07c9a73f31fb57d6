#pragma once
// InputMethodKit over the simulated desktop: the server serves its source from this process (the
// broker then calls it for activations and keys, on the client's delivery queue: the main thread),
// and each controller's client is a proxy whose every call is one request for that field.
#include <memory>

#include "platform/input_method_kit/imk_server.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::input_method_kit {

class SimTextInput final : public IMKTextInput {
 public:
  SimTextInput(std::shared_ptr<sim::SimDeskClient> client, std::int64_t field) : client_(std::move(client)), field_(field) {}
  TextRange selectedRange() const override { return range("client.selectedRange"); }
  TextRange markedRange() const override { return range("client.markedRange"); }
  void setMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) override;
  bool insertText(const std::u16string& text, TextRange replacementRange) override;
  Rect firstRect(TextRange range, TextRange* actualRange) const override;
  std::optional<FontAttributes> attributes(std::int64_t index, Rect* lineHeightRectangle) const override;
  std::int64_t characterIndex(Point point, bool* inMarkedRange) const override;
  std::optional<AttributedString> attributedSubstring(TextRange range, TextRange* actualRange) const override;
  std::int64_t length() const override;
  std::optional<std::string> bundleIdentifier() const override;
  std::int64_t uniqueClientIdentifier() const override { return field_; }

 private:
  TextRange range(std::string_view op) const;
  std::shared_ptr<sim::SimDeskClient> client_;
  std::int64_t field_;
};

class IMKServerSim final : public IMKServer {
 public:
  // Serves `sourceID`, which must be registered; check isServing().
  IMKServerSim(std::shared_ptr<sim::SimDeskClient> client, std::string sourceID, std::string name,
               std::string bundleIdentifier, ControllerFactory factory);
  ~IMKServerSim() override;
  bool isServing() const { return serving_; }
  bool paletteWillTerminate() override;

 protected:
  std::shared_ptr<IMKTextInput> makeClient(std::int64_t field) override {
    return std::make_shared<SimTextInput>(client_, field);
  }

 private:
  std::shared_ptr<sim::SimDeskClient> client_;
  std::string sourceID_;
  bool serving_ = false;
};

}  // namespace tamsel::platform::input_method_kit
