#pragma once
// KeyChooser: the keycaps of "Dictation key" (role dictation: any of the four keys, several at once)
// and "Hands-free switch" (role handsFreeSwitch: one key, never a dictation key). A click toggles or
// picks its key; every rule about what is allowed (at least one dictation key, the switch kept off
// them) lives in the state. It redraws whenever the keys change. Main thread.
#include <cstdint>
#include <vector>

#include <QWidget>

#include "common/dictation_key.h"

class QAbstractButton;
class QHBoxLayout;

namespace tamsel::app {

class AppState;

class KeyChooser : public QWidget {
 public:
  enum class Role { dictation, handsFreeSwitch };

  KeyChooser(AppState& appState, Role role, QWidget* parent = nullptr);
  ~KeyChooser() override;

  std::vector<common::DictationKey> options() const;
  bool isOn(common::DictationKey key) const;
  void toggle(common::DictationKey key);
  // The keycap buttons shown now, in order.
  std::vector<QAbstractButton*> buttons() const;

 private:
  void rebuild();

  AppState& appState_;
  Role role_;
  QHBoxLayout* row_ = nullptr;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app
