#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "protocol/envelope/wire.h"
#include "protocol/input_link/input_to_tamsel.h"
#include "protocol/input_link/tamsel_to_input.h"
#include "protocol/wire/json_coding.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

const platform::Uuid operation = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
const platform::Uuid route = *platform::Uuid::parse("12345678-9ABC-DEF0-1122-334455667788");
constexpr const char* operationText = "0A1B2C3D-0000-4000-8000-000000000001";
constexpr const char* routeText = "12345678-9ABC-DEF0-1122-334455667788";

std::string wireText(const Frame& frame) {
  const Bytes& bytes = *frame.messageBytes();
  return std::string(bytes.begin(), bytes.end());
}

using testing::bytesOf;

std::string inEnvelope(const std::string& message) { return R"({"input":{"_0":)" + message + "}}"; }

struct ToInputCase {
  TamselToInput message;
  std::string json;  // inside the envelope
};

TEST(TamselToInput, EveryCaseWritesItsExactBytesAndReadsBack) {
  KeyboardStatus status;
  status.state = KeyboardDictationState::listening;
  status.level = 0.5f;
  const std::string statusJSON = encode(status).dump();
  const ToInputCase cases[] = {
      {{TamselToInput::SetMarkedText{"héllo / wörld", 3, 120, std::nullopt}},
       R"({"setMarkedText":{"budgetMs":120,"frozen":3,"text":"héllo \/ wörld"}})"},
      {{TamselToInput::SetMarkedText{"a", 0, 0, route}},
       std::string(R"({"setMarkedText":{"budgetMs":0,"frozen":0,"routeID":")") + routeText + R"(","text":"a"}})"},
      {{TamselToInput::SetPhase{7, route, true, "dictating"}},
       std::string(R"({"setPhase":{"allowFreshClaim":true,"phase":"dictating","reqId":7,"routeID":")") + routeText +
           R"("}})"},
      {{TamselToInput::SetSubmitPending{true}}, R"({"setSubmitPending":{"pending":true}})"},
      {{TamselToInput::SetInsertionContext{"before", "after", std::nullopt}},
       R"({"setInsertionContext":{"after":"after","before":"before"}})"},
      {{TamselToInput::SetInsertionContext{"", "", -1}},
       R"({"setInsertionContext":{"after":"","before":"","caretUTF16":-1}})"},
      {{TamselToInput::SetAudioLevel{0.25f}}, R"({"setAudioLevel":{"level":0.25}})"},
      {{TamselToInput::CommitText{operation, route, "Hi.", false, 4294967295u}},
       std::string(R"({"commitText":{"operationID":")") + operationText +
           R"(","returnDelayMs":4294967295,"routeID":")" + routeText + R"(","submit":false,"text":"Hi."}})"},
      {{TamselToInput::ResolveSubmit{operation, route, 2, true}},
       std::string(R"({"resolveSubmit":{"decisionRevision":2,"operationID":")") + operationText + R"(","routeID":")" +
           routeText + R"(","submit":true}})"},
      {{TamselToInput::RouteReturnReply{operation, 2, TamselIMERouteReturnReplyStatus::duplicate}},
       std::string(R"({"routeReturnReply":{"decisionRevision":2,"operationID":")") + operationText +
           R"(","status":"duplicate"}})"},
      {{TamselToInput::StopDictating{operation, route}},
       std::string(R"({"stopDictating":{"operationID":")") + operationText + R"(","routeID":")" + routeText + R"("}})"},
      {{TamselToInput::AbandonRoute{operation, route, std::nullopt}},
       std::string(R"({"abandonRoute":{"operationID":")") + operationText + R"(","routeID":")" + routeText + R"("}})"},
      {{TamselToInput::AbandonRoute{operation, route, TamselIMESupersededDecision{route, 0}}},
       std::string(R"({"abandonRoute":{"operationID":")") + operationText + R"(","routeID":")" + routeText +
           R"(","supersededDecision":{"decisionRevision":0,"operationID":")" + routeText + R"("}}})"},
      {{TamselToInput::KeyboardStatusMessage{status}}, R"({"keyboardStatus":{"_0":)" + statusJSON + "}}"},
      {{TamselToInput::KeyboardCommandReply{3, false}}, R"({"keyboardCommandReply":{"handled":false,"reqId":3}})"},
      {{TamselToInput::KeyboardSettingsMessage{KeyboardSettings{}}},
       R"({"keyboardSettings":{"_0":)" + encode(KeyboardSettings{}).dump() + "}}"},
  };
  for (const auto& c : cases) {
    const ServerMessage envelope{ServerMessage::Input{c.message}};
    auto frame = Wire::frame(envelope);
    ASSERT_TRUE(frame) << c.json;
    EXPECT_EQ(wireText(*frame), inEnvelope(c.json));
    auto read = Wire::serverMessage(*frame->messageBytes());
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(*read, envelope) << c.json;
  }
}

TEST(TamselToInput, CoalescesOnlyLevelsAndKeyboardStatus) {
  EXPECT_EQ(TamselToInput{TamselToInput::SetAudioLevel{1}}.coalesceKey(), "setAudioLevel");
  EXPECT_EQ(TamselToInput{TamselToInput::KeyboardStatusMessage{}}.coalesceKey(), "keyboardStatus");
  EXPECT_EQ(TamselToInput{TamselToInput::SetSubmitPending{true}}.coalesceKey(), std::nullopt);
  const TamselToInput notANumber{TamselToInput::SetAudioLevel{std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_FALSE(notANumber == notANumber);
  EXPECT_FALSE(Wire::frame(ServerMessage{ServerMessage::Input{notANumber}}));
}

TEST(TamselToInput, ReadingFollowsTheTaggedRules) {
  struct Case {
    std::string json;
    bool reads;
    std::string description;  // of the failure, when it fails
  };
  const std::string badKeys = "Invalid number of keys found, expected one.";
  for (const Case& c : {
           Case{"{}", false, badKeys},
           Case{R"({"teleport":{}})", false, badKeys},
           Case{R"({"setPhase":{},"setSubmitPending":{"pending":true}})", false, badKeys},
           Case{R"({"setSubmitPending":{"pending":true},"teleport":1})", true, ""},
           Case{R"({"setSubmitPending":true})", false, ""},
           Case{std::string(R"({"setPhase":{"phase":"dictating","reqId":1,"routeID":")") + routeText + R"("}})", false,
                ""},
           Case{std::string(R"({"setPhase":{"allowFreshClaim":false,"phase":"x","reqId":-1,"routeID":")") + routeText +
                    R"("}})",
                false, ""},
           Case{R"({"setPhase":{"allowFreshClaim":false,"phase":"x","reqId":1,"routeID":"not-a-uuid"}})", false, ""},
           Case{R"({"setMarkedText":{"budgetMs":4294967296,"frozen":0,"text":""}})", false, ""},
           Case{R"({"setMarkedText":{"budgetMs":4294967295,"frozen":0,"routeID":null,"text":""}})", true, ""},
           Case{std::string(R"({"routeReturnReply":{"decisionRevision":1,"operationID":")") + operationText +
                    R"(","status":"Accepted"}})",
                false, ""},
       }) {
    auto read = Wire::serverMessage(bytesOf(inEnvelope(c.json)));
    EXPECT_EQ(read.has_value(), c.reads) << c.json;
    if (!read && !c.description.empty()) {
      EXPECT_NE(read.error().description().find(c.description), std::string::npos) << read.error().description();
    }
  }
  // Lower-case digits in a UUID read as well (writers use upper case).
  auto lower = Wire::serverMessage(bytesOf(inEnvelope(
      R"({"stopDictating":{"operationID":"0a1b2c3d-0000-4000-8000-000000000001","routeID":"12345678-9abc-def0-1122-334455667788"}})")));
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, (ServerMessage{ServerMessage::Input{{TamselToInput::StopDictating{operation, route}}}}));
}

struct ToTamselCase {
  InputToTamsel message;
  std::string json;
};

TEST(InputToTamsel, EveryCaseWritesItsExactBytesAndReadsBack) {
  const ToTamselCase cases[] = {
      {{InputToTamsel::Attach{}}, R"({"attach":{}})"},
      {{InputToTamsel::ClientActivated{}}, R"({"clientActivated":{}})"},
      {{InputToTamsel::ActivationRevoked{}}, R"({"activationRevoked":{}})"},
      {{InputToTamsel::ContextLost{true, std::nullopt}}, R"({"contextLost":{"hadMarkedText":true}})"},
      {{InputToTamsel::ContextLost{true, 12}}, R"({"contextLost":{"hadMarkedText":true,"realizedUTF16":12}})"},
      {{InputToTamsel::KeyEvent{"typed", 0, ""}}, R"({"keyEvent":{"characters":"","eventType":"typed","keyCode":0}})"},
      {{InputToTamsel::CompositionRect{412.5, 633, 0, 17, "-"}},
       R"({"compositionRect":{"bundleID":"-","height":17,"width":0,"x":412.5,"y":633}})"},
      {{InputToTamsel::PhaseReply{7, "", std::nullopt}}, R"({"phaseReply":{"bound":"","reqId":7}})"},
      {{InputToTamsel::PhaseReply{8, "com.example.app", TamselIMEClientSelection{10, 3, 42}}},
       R"({"phaseReply":{"bound":"com.example.app","reqId":8,"selection":{"length":3,"location":10,"textLength":42}}})"},
      {{InputToTamsel::PhaseReply{9, "b", TamselIMEClientSelection{std::nullopt, std::nullopt, 42}}},
       R"({"phaseReply":{"bound":"b","reqId":9,"selection":{"textLength":42}}})"},
      {{InputToTamsel::TerminalReply{operation, TamselIMETerminalReplyStatus::deferred}},
       std::string(R"({"terminalReply":{"operationID":")") + operationText + R"(","status":"deferred"}})"},
      {{InputToTamsel::RouteCompletionReply{operation, 2, TamselIMERouteCompletionReplyStatus::accepted}},
       std::string(R"({"routeCompletionReply":{"decisionRevision":2,"operationID":")") + operationText +
           R"(","status":"accepted"}})"},
      {{InputToTamsel::RouteReturnRequest{operation, 2}},
       std::string(R"({"routeReturnRequest":{"decisionRevision":2,"operationID":")") + operationText + R"("}})"},
      {{InputToTamsel::GoingAway{"SIGTERM", 1500}}, R"({"goingAway":{"graceMs":1500,"reason":"SIGTERM"}})"},
      {{InputToTamsel::KeyboardCommandMessage{3, KeyboardCommand::start}},
       R"({"keyboardCommand":{"command":"start","reqId":3}})"},
      {{InputToTamsel::KeyboardSettingsMessage{KeyboardSettings{}}},
       R"({"keyboardSettings":{"_0":)" + encode(KeyboardSettings{}).dump() + "}}"},
  };
  for (const auto& c : cases) {
    const ClientMessage envelope{ClientMessage::Input{c.message}};
    auto frame = Wire::frame(envelope);
    ASSERT_TRUE(frame) << c.json;
    EXPECT_EQ(wireText(*frame), inEnvelope(c.json));
    auto read = Wire::clientMessage(*frame->messageBytes());
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(*read, envelope) << c.json;
    EXPECT_EQ(read->requiredLevel(), AccessLevel::input);
    EXPECT_TRUE(read->isPermitted(AccessLevel::input));
    EXPECT_FALSE(read->isPermitted(AccessLevel::transcription));
    EXPECT_EQ(read->name(), "input");
    EXPECT_EQ(read->subject(), Subject{});
  }
}

TEST(InputToTamsel, ReadingFollowsTheTaggedRules) {
  struct Case {
    std::string json;
    std::optional<InputToTamsel> reads;
  };
  for (const Case& c : {
           Case{"{}", std::nullopt},
           Case{R"({"attach":{},"clientActivated":{}})", std::nullopt},
           Case{R"({"attach":{},"unknown":1})", InputToTamsel{InputToTamsel::Attach{}}},
           Case{R"({"attach":{"ignored":true}})", InputToTamsel{InputToTamsel::Attach{}}},
           Case{R"({"attach":true})", std::nullopt},
           Case{R"({"contextLost":{"hadMarkedText":false,"realizedUTF16":null}})",
                InputToTamsel{InputToTamsel::ContextLost{false, std::nullopt}}},
           Case{R"({"compositionRect":{"bundleID":"-","height":17.0,"width":0.0,"x":1,"y":2}})",
                InputToTamsel{InputToTamsel::CompositionRect{1, 2, 0, 17, "-"}}},
           Case{R"({"keyEvent":{"characters":"","eventType":"typed","keyCode":-1}})", std::nullopt},
           Case{R"({"goingAway":{"graceMs":4294967296,"reason":"quit"}})", std::nullopt},
           Case{R"({"phaseReply":{"bound":"","reqId":1,"selection":{"location":1}}})", std::nullopt},
       }) {
    auto read = Wire::clientMessage(bytesOf(inEnvelope(c.json)));
    if (c.reads) {
      ASSERT_TRUE(read) << c.json << ": " << read.error().description();
      EXPECT_EQ(*read, (ClientMessage{ClientMessage::Input{*c.reads}}));
    } else {
      EXPECT_FALSE(read) << c.json;
    }
  }
  EXPECT_EQ(InputToTamsel{InputToTamsel::CompositionRect{}}.coalesceKey(), "compositionRect");
  EXPECT_EQ(InputToTamsel{InputToTamsel::Attach{}}.coalesceKey(), std::nullopt);
}

TEST(RouteReplyRecords, SupersededDecisionsTellAbsentFromZero) {
  const TamselIMESupersededDecision without{operation, std::nullopt};
  const TamselIMESupersededDecision zero{operation, 0};
  EXPECT_EQ(encode(without).dump(), std::string(R"({"operationID":")") + operationText + R"("})");
  EXPECT_NE(without, zero);
  EXPECT_EQ(decode<TamselIMESupersededDecision>(encode(zero)).value(), zero);
  EXPECT_FALSE(decode<TamselIMESupersededDecision>(nlohmann::json::parse(R"({"decisionRevision":1})")));
  EXPECT_EQ(encode(TamselIMEClientSelection{0, 0, 5}).dump(), R"({"length":0,"location":0,"textLength":5})");
  for (const char* bad : {R"("Accepted")", R"("")"}) {
    EXPECT_FALSE(decode<TamselIMETerminalReplyStatus>(nlohmann::json::parse(bad)));
  }
  EXPECT_EQ(decode<TamselIMERouteCompletionReplyStatus>(nlohmann::json("deferred")).value(),
            TamselIMERouteCompletionReplyStatus::deferred);
}

}  // namespace
}  // namespace tamsel::protocol
