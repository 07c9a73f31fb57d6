#pragma once
// The model section's "Model hub" and "Access token" rows over HubSettings. "Model hub": the
// address field, empty while the environment's address stands (HF_ENDPOINT, else
// https://huggingface.co, shown as its placeholder); what is typed is stored when the field is left
// or Return is pressed, or refused in words under it. "Access token": a password field that never
// shows a stored token back; the detail says which token goes to which address (the one stored here
// in the desktop's keyring or kept until Tamsel quits, HF_TOKEN's, the one `hf auth login` stored for
// its own hub, or none; a typed address gets the login's token only where the user ticks "Send the
// token of hf auth login here too"), "Save" stores what is typed (where no keyring can keep it, the row says so
// and offers to use it until Tamsel quits) and "Remove" takes the kept one away. The next download
// reads both. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QWidget>

#include "common/keychain/keychain_store.h"
#include "platform/async/change_signal.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/hub/hub_environment.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamsel::app::settings_rows {

struct HubRowServices {
  // The app-group suite, opened afresh for every read and write; none when it cannot be opened.
  std::function<std::shared_ptr<platform::UserDefaults>()> openSuite;
  const common::KeychainStore* keychain = nullptr;  // none: the token row offers to keep it until Tamsel quits
  platform::hub::Lookup lookup = platform::hub::processVariable;
  std::function<void(std::string_view)> log;  // text-log lines, never with the token
  // Told when the address is stored, so that the token row says again which token goes where.
  std::shared_ptr<platform::ChangeSignal<int>> addressChanged = std::make_shared<platform::ChangeSignal<int>>();
};

class ModelHubRow : public QWidget {
 public:
  ModelHubRow(HubRowServices services, QWidget* parent = nullptr);
  QLineEdit& field() const { return *field_; }

 private:
  void store();

  HubRowServices services_;
  QLineEdit* field_;
  QLabel* refusal_;
};

class AccessTokenRow : public QWidget {
 public:
  AccessTokenRow(HubRowServices services, QWidget* parent = nullptr);
  ~AccessTokenRow() override;
  QLineEdit& field() const { return *field_; }
  // Which token the hub gets now, in words.
  std::string detail() const;

 private:
  void refresh();

  HubRowServices services_;
  QLineEdit* field_;
  QPushButton* save_;
  QPushButton* remove_;
  QLabel* detail_;
  QWidget* keepless_;         // "No keyring … can keep the token." beside its offer
  QPushButton* useUntilQuit_;
  QCheckBox* sendLogin_;      // the login's token to the typed address too
  std::uint64_t observing_;
};

}  // namespace tamsel::app::settings_rows
