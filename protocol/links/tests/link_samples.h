#pragma once
// One message of every case of both families, shared by the link tests and their peer program.
#include <vector>

#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"

namespace tamsel::protocol::testing {

inline const platform::Uuid sampleOperation = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
inline const platform::Uuid sampleRoute = *platform::Uuid::parse("12345678-9ABC-DEF0-1122-334455667788");

inline std::vector<TamselToInput> sampleTamselToInput() {
  KeyboardStatus status;
  status.state = KeyboardDictationState::listening;
  status.bands = {0.5f, 0.25f};
  status.macName = "Mac";
  KeyboardSettings settings;
  settings.theme = "dark";
  return {
      {TamselToInput::SetMarkedText{"Hello w\u00F6rld \U0001F44D", 5, 80, std::nullopt}},
      {TamselToInput::SetPhase{1, sampleRoute, true, "dictating"}},
      {TamselToInput::SetSubmitPending{true}},
      {TamselToInput::SetInsertionContext{"before", "after", 6}},
      {TamselToInput::SetAudioLevel{0.125f}},
      {TamselToInput::CommitText{sampleOperation, sampleRoute, "Hello world.", true, 120}},
      {TamselToInput::ResolveSubmit{sampleOperation, sampleRoute, 1, true}},
      {TamselToInput::RouteReturnReply{sampleOperation, 1, TamselIMERouteReturnReplyStatus::accepted}},
      {TamselToInput::StopDictating{sampleOperation, sampleRoute}},
      {TamselToInput::AbandonRoute{sampleOperation, sampleRoute, TamselIMESupersededDecision{sampleOperation, 2}}},
      {TamselToInput::KeyboardStatusMessage{status}},
      {TamselToInput::KeyboardCommandReply{3, true}},
      {TamselToInput::KeyboardSettingsMessage{settings}},
  };
}

inline std::vector<InputToTamsel> sampleInputToTamsel() {
  KeyboardSettings settings;
  settings.preferMac = true;
  return {
      {InputToTamsel::Attach{}},
      {InputToTamsel::ClientActivated{}},
      {InputToTamsel::ActivationRevoked{}},
      {InputToTamsel::ContextLost{true, 12}},
      {InputToTamsel::KeyEvent{"typed", 36, ""}},
      {InputToTamsel::CompositionRect{412.5, 633, 0, 17, "com.example.editor"}},
      {InputToTamsel::PhaseReply{1, "com.example.editor", TamselIMEClientSelection{10, 0, 42}}},
      {InputToTamsel::TerminalReply{sampleOperation, TamselIMETerminalReplyStatus::deferred}},
      {InputToTamsel::RouteCompletionReply{sampleOperation, 1, TamselIMERouteCompletionReplyStatus::accepted}},
      {InputToTamsel::RouteReturnRequest{sampleOperation, 1}},
      {InputToTamsel::GoingAway{"SIGTERM", 1500}},
      {InputToTamsel::KeyboardCommandMessage{4, KeyboardCommand::pause}},
      {InputToTamsel::KeyboardSettingsMessage{settings}},
  };
}

}  // namespace tamsel::protocol::testing
