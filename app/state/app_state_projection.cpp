// The runtime's snapshot projected into the state, and the facade's other signals.
#include <algorithm>

#include "app/state/app_state.h"

namespace tamsel::app {
namespace {

bool isLive(const DictationSession& session) {
  using Kind = DictationSessionState::Kind;
  return session.state.kind == Kind::starting || session.state.kind == Kind::listening ||
         session.state.kind == Kind::finalizing;
}

bool isFinalizing(const DictationSession& session) {
  return session.state.kind == DictationSessionState::Kind::finalizing ||
         (session.presentation && session.presentation->indicatorPhase == SessionIndicatorPhase::finalizing);
}

capture::AudioTransport transportOf(AudioDeviceTransport transport) {
  using T = capture::AudioTransport;
  switch (transport) {
    case AudioDeviceTransport::builtIn: return T::builtIn;
    case AudioDeviceTransport::usb: return T::usb;
    case AudioDeviceTransport::bluetooth: return T::bluetooth;
    case AudioDeviceTransport::continuity: return T::continuityCamera;
    case AudioDeviceTransport::virtual_: return T::virtualDevice;
    case AudioDeviceTransport::aggregate: return T::aggregate;
    case AudioDeviceTransport::unknown: return T::unknown;
  }
  return T::unknown;
}

AppState::HotkeyState hotkeyStateOf(DictationGesture gesture) {
  using H = AppState::HotkeyState;
  switch (gesture) {
    case DictationGesture::held: return H::held;
    case DictationGesture::pushToTalk: return H::pushToTalk;
    case DictationGesture::locked: return H::locked;
    case DictationGesture::lockedOptionHeld: return H::lockedOptionHeld;
    case DictationGesture::released: return H::released;
  }
  return H::idle;
}

}  // namespace

std::optional<DictationSession> AppState::liveSession(const std::vector<DictationSession>& sessions, bool managedOnly) {
  const DictationSession* firstFinalizing = nullptr;
  for (const DictationSession& session : sessions) {
    if (!isLive(session) || (managedOnly && !session.presentation)) continue;
    if (!isFinalizing(session)) return session;
    if (!firstFinalizing) firstFinalizing = &session;
  }
  if (firstFinalizing) return *firstFinalizing;
  return std::nullopt;
}

void AppState::installRuntimeCallbacks() {
  std::weak_ptr<AppState> weak = weak_from_this();
  runtime_->onProjectionChange = [weak](RuntimeFacade& facade) {
    if (auto self = weak.lock()) self->applyServiceProjection(facade);
  };
  runtime_->onUserInterfaceAction = [weak](const UserInterfaceActionRequest& request) {
    if (auto self = weak.lock()) self->handle(request);
  };
  runtime_->onInputLevel = [weak](float level, float peak, float loudness) {
    if (auto self = weak.lock(); self && self->inputMonitoringSent_) self->inputLevel_.record(level, peak, loudness);
  };
  runtime_->onInputCheck = [weak](InputCheckPhase phase) {
    if (auto self = weak.lock()) self->setInputCheckPhase(phase);
  };
  runtime_->onHotkey = [weak](bool down) {
    if (auto self = weak.lock()) self->setDictationKeyDown(down);
  };
}

void AppState::handle(const UserInterfaceActionRequest& request) {
  switch (request.action) {
    case UserInterfaceAction::reviewCorrections: openPage(SidebarItem::developerCorrections); return;
    case UserInterfaceAction::chooseTranslationTarget:
      textLog("SERVICE: translation picker requested; resident translation control is not exposed yet");
      return;
    case UserInterfaceAction::pasteLastHistory:
      textLog("SERVICE: paste-last-history requested; resident IME insertion control is not exposed yet");
      return;
  }
}

void AppState::applyServiceProjection(const RuntimeFacade& facade) {
  const auto& maybeSnapshot = facade.snapshot();
  if (!maybeSnapshot) return;
  const RuntimeSnapshot& snapshot = *maybeSnapshot;

  // A local recheck of the permissions stands until the runtime reports a different readiness.
  if (projectedReadiness_ != snapshot.readiness) {
    projectedReadiness_ = snapshot.readiness;
    setServiceReadiness(snapshot.readiness);
  }
  setIMEReady(snapshot.readiness.imeConnected);
  setServiceSessions(snapshot.sessions);
  float loudest = 0;
  bool anyLevel = false;
  for (const DictationSession& session : snapshot.sessions)
    if (session.audioLevel) {
      loudest = anyLevel ? std::max(loudest, *session.audioLevel) : *session.audioLevel;
      anyLevel = true;
    }
  setServiceAudioLevel(loudest);
  reconcileDictationIndicator(snapshot);

  auto live = liveSession(serviceSessions_, false);
  setIMESessionState(live ? IMESessionState::active : IMESessionState::inactive);
  if (auto managed = liveSession(serviceSessions_, true); managed && managed->presentation) {
    setHotkeyState(hotkeyStateOf(managed->presentation->gesture));
  } else if (live) {
    using Kind = DictationSessionState::Kind;
    setHotkeyState(live->state.kind == Kind::starting  ? HotkeyState::held
                   : live->state.kind == Kind::listening ? HotkeyState::locked
                                                         : HotkeyState::released);
  } else {
    setHotkeyState(HotkeyState::idle);
  }
  setPackActivity(snapshot.packActivity);
  setActivePackID(snapshot.activePackID);
  setModelStatus(snapshot.lifecycle.kind == RuntimeLifecycle::Kind::failed
                     ? ModelStatus::error(snapshot.lifecycle.message)
                     : projectModelStatus(snapshot.model, snapshot.activePackID));
  if (projectedAudioState_ == snapshot.audio) return;
  projectAudio(snapshot.audio);
}

void AppState::projectAudio(const RuntimeAudioState& audio) {
  projectedAudioState_ = audio;
  std::vector<InputDeviceInfo> available;
  auto known = knownDevices_;
  auto priority = devicePriorityList_;
  for (const AudioDeviceSnapshot& reported : audio.devices) {
    InputDeviceInfo device;
    device.uid = reported.uid;
    device.name = reported.name;
    device.isBuiltIn = reported.isBuiltIn;
    device.isDefault = reported.isDefault;
    device.transport = transportOf(reported.transport);
    device.modelUID = reported.modelUID;
    device.manufacturer = reported.manufacturer;
    if (reported.isAvailable) available.push_back(device);
    if (std::ranges::find(priority, device.uid) == priority.end()) priority.push_back(device.uid);
    known.insert_or_assign(device.uid, std::move(device));
  }
  setAvailableInputDevices(std::move(available));
  setKnownDevices(std::move(known));
  setDevicePriorityList(std::move(priority));

  const AudioDeviceSnapshot* active = nullptr;
  if (audio.activeDeviceUID)
    if (auto found = std::ranges::find(audio.devices, *audio.activeDeviceUID, &AudioDeviceSnapshot::uid);
        found != audio.devices.end())
      active = &*found;
  if (active) {
    setActiveInputDeviceUID(active->uid);
    setActiveInputDeviceName(active->name);
    auto warm = deviceWarmPolicy_.find(active->uid);
    setActiveInputDeviceKeepWarm(warm != deviceWarmPolicy_.end() && warm->second);
  } else {
    setActiveInputDeviceUID(std::nullopt);
    setActiveInputDeviceName(std::nullopt);
    setActiveInputDeviceKeepWarm(false);
  }
  persistAudioPreferences(std::nullopt);
  persistKnownDevices();
}

}  // namespace tamsel::app
