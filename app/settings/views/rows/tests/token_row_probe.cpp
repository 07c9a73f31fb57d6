// The "Access token" row in a process of its own, over the keychain the program makes (GLib keeps
// one session bus per process, so each keyring state of the test is a run of this program), as
// the user meets it: `save <token>` types the token and presses Save, and takes "Use until Tamsel
// quits" where the row offers it; `look` opens the row as a new start does. It prints what the row
// shows and the keychain's log lines:
//   offer: <the no-keyring words, or "none">
//   placeholder: <the field's placeholder>
//   detail: <the row's detail>
//   log: <a line>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/settings/views/rows/model_hub_rows.h"
#include "common/keychain/keychain_store.h"
#include "common/keychain/program_keys.h"
#include "platform/keychain/keychain.h"
#include "platform/os/user_folders.h"

using namespace tamsel;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  QApplication qt(argc, argv);
  const auto state = platform::userStateFolder();
  if (!state) return 3;
  std::vector<std::string> said;
  auto keychain = platform::keychain::makeKeychain(*state, platform::Clock::monotonic(), std::chrono::seconds(5),
                                                   common::keychainKinds([&](std::string_view line) { said.emplace_back(line); }));
  common::KeychainStore store(*keychain, "org.tamsel.tests");
  app::settings_rows::AccessTokenRow row({.openSuite = [] { return std::shared_ptr<platform::UserDefaults>(); },
                                          .keychain = &store,
                                          .lookup = [](const char*) -> std::optional<std::string> { return std::nullopt; }});
  auto* offer = row.findChild<QWidget*>("hubTokenNoKeyring");
  std::string offered = "none";
  if (command == "save" && argc == 3) {
    row.field().setText(QString::fromUtf8(argv[2]));
    row.findChild<QPushButton*>("hubTokenSave")->click();
    if (!offer->isHidden()) {
      offered = row.findChild<QLabel*>("hubTokenNoKeyringText")->text().toStdString();
      row.findChild<QPushButton*>("hubTokenUseUntilQuit")->click();
    }
  } else if (command != "look") {
    return 2;
  }
  std::printf("offer: %s\nplaceholder: %s\ndetail: %s\n", offered.c_str(),
              row.field().placeholderText().toStdString().c_str(), row.detail().c_str());
  for (const auto& line : said) std::printf("log: %s\n", line.c_str());
  return 0;
}
