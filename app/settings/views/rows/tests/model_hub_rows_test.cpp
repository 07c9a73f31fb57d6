// The "Model hub" and "Access token" rows of Settings → Pack and mods over a private suite and the keychain's
// twin: an address typed and kept (or refused in words, the stored one kept), and a token saved into
// the keychain only, never shown back nor logged, then removed; the detail says which token the hub gets.
#include "app/settings/views/rows/model_hub_rows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>

#include "app/settings/hub_settings.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;

class ModelHubRowsTest : public ::testing::Test {
 protected:
  HubRowServices services(std::optional<std::string> endpoint = std::nullopt) {
    return {.openSuite = [this] { return suite; },
            .keychain = &store,
            .lookup = [this, endpoint](const char* name) -> std::optional<std::string> {
              if (std::string_view(name) == "HF_ENDPOINT") return endpoint;
              if (std::string_view(name) == "HF_HOME") return (folder.path() / "hf").string();
              return std::nullopt;
            },
            .log = [this](std::string_view line) { lines.emplace_back(line); }};
  }
  void type(QLineEdit& field, const QString& text) {
    field.setFocus();
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClicks(&field, text);
    QTest::keyClick(&field, Qt::Key_Return);
    kit::settle();
  }

  QApplication& qt = kit::app();
  platform::testing::TempFolder folder{"model-hub-rows"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite = *platform::UserDefaults::openIn(folder.path() / "defaults", "group", clock);
  platform::keychain::RecordingKeychain keychain;
  common::KeychainStore store{keychain, "org.tamsel.tests"};
  std::vector<std::string> lines;
};

TEST_F(ModelHubRowsTest, TheHubsAddressIsTypedCheckedAndKept) {
  ModelHubRow row(services("https://env.example.org"));
  row.resize(560, row.sizeHint().height());
  row.show();
  kit::settle();
  EXPECT_EQ(row.field().placeholderText(), "https://env.example.org") << "the environment's address stands while it is empty";
  EXPECT_TRUE(row.field().text().isEmpty());
  kit::snapshot(row, "model_hub_rows", "hub_empty");

  kit::click(row.field());
  type(row.field(), "https://mirror.example.org/ ");
  EXPECT_EQ(HubSettings::storedAddress(*suite), "https://mirror.example.org");
  EXPECT_EQ(row.field().text(), "https://mirror.example.org");
  EXPECT_FALSE(kit::isShown(*kit::find(row, "hubAddressRefusal")));

  type(row.field(), "mirror.example.org");
  auto* refusal = kit::find<QLabel>(row, "hubAddressRefusal");
  ASSERT_TRUE(kit::isShown(*refusal));
  EXPECT_EQ(refusal->text(), "The model hub's address starts with https://");
  EXPECT_EQ(HubSettings::storedAddress(*suite), "https://mirror.example.org") << "the stored one stays";
  row.resize(560, row.sizeHint().height());
  kit::snapshot(row, "model_hub_rows", "hub_refused");

  type(row.field(), "");
  EXPECT_EQ(HubSettings::storedAddress(*suite), std::nullopt);
  // A new row reads what is stored.
  ASSERT_TRUE(HubSettings::storeAddress(*suite, "https://other.example.org"));
  ModelHubRow again(services());
  EXPECT_EQ(again.field().text(), "https://other.example.org");
  EXPECT_EQ(again.field().placeholderText(), "https://huggingface.co");
}

TEST_F(ModelHubRowsTest, AnAccessTokenIsSavedIntoTheKeychainOnlyAndNeverShownBack) {
  const std::string token = "hf_row_secret_98765";
  AccessTokenRow row(services());
  row.resize(560, row.sizeHint().height());
  row.show();
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(row, "hubTokenDetail")->text(), "Empty: no token is sent.");
  EXPECT_FALSE(kit::isShown(*kit::find(row, "hubTokenRemove")));
  EXPECT_EQ(row.field().echoMode(), QLineEdit::Password);

  kit::click(row.field());
  QTest::keyClicks(&row.field(), QString::fromStdString(token));
  kit::click(*kit::find<QPushButton>(row, "hubTokenSave"));
  kit::settle();
  EXPECT_EQ(store.get(HubSettings::tokenAccount), token);
  EXPECT_TRUE(row.field().text().isEmpty()) << "a stored token is never shown back";
  EXPECT_EQ(kit::find<QLabel>(row, "hubTokenDetail")->text(), "https://huggingface.co gets the token kept in the desktop's keyring.");
  ASSERT_TRUE(kit::isShown(*kit::find(row, "hubTokenRemove")));
  kit::snapshot(row, "model_hub_rows", "token_stored");

  kit::click(*kit::find<QPushButton>(row, "hubTokenRemove"));
  kit::settle();
  EXPECT_FALSE(HubSettings::hasStoredToken(store));
  EXPECT_FALSE(kit::isShown(*kit::find(row, "hubTokenRemove")));
  // The token `hf auth login` stored is what the hub gets now.
  std::filesystem::create_directories(folder.path() / "hf");
  std::ofstream(folder.path() / "hf" / "token") << "hf_login\n";
  EXPECT_EQ(row.detail(), "Empty: https://huggingface.co gets the token of hf auth login.");
  // Not to an address typed into the "Model hub" row: that is another hub than hf's.
  ASSERT_TRUE(HubSettings::storeAddress(*suite, "https://mirror.example.org"));
  EXPECT_EQ(row.detail(), "Empty: no token is sent to https://mirror.example.org (the token of hf auth login goes to its own hub only).");

  for (const std::string& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
  EXPECT_EQ(lines.size(), 2u);
  for (const std::string& call : keychain.calls()) EXPECT_EQ(call.find(token), std::string::npos) << call;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / "defaults")) {
    std::ifstream in(entry.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find(token), std::string::npos) << entry.path();
  }
}

// An address typed into the hub row tells the token row, which says the login's token stays with hf's
// hub and offers to send it there too; ticked, the typed hub gets it, and only that address.
TEST_F(ModelHubRowsTest, TheLoginsTokenGoesToATypedHubOnlyWhenTheUserTicksIt) {
  std::filesystem::create_directories(folder.path() / "hf");
  std::ofstream(folder.path() / "hf" / "token") << "hf_login\n";
  const HubRowServices shared = services();
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  auto* hub = new ModelHubRow(shared);
  auto* token = new AccessTokenRow(shared);
  column->addWidget(hub);
  column->addWidget(token);
  page.resize(560, page.sizeHint().height() + 40);
  page.show();
  kit::settle();
  EXPECT_EQ(token->detail(), "Empty: https://huggingface.co gets the token of hf auth login.");
  EXPECT_FALSE(kit::isShown(*kit::find(*token, "hubSendLoginToken")));

  type(hub->field(), "https://mirror.example.org");
  EXPECT_EQ(kit::find<QLabel>(*token, "hubTokenDetail")->text().toStdString(),
            "Empty: no token is sent to https://mirror.example.org (the token of hf auth login goes to its own hub only).");
  auto* send = kit::find<QCheckBox>(*token, "hubSendLoginToken");
  ASSERT_TRUE(send && kit::isShown(*send));
  EXPECT_FALSE(send->isChecked());
  // The token row grew by its offer: the page is laid out again at its new height, as a window would be.
  page.resize(560, page.sizeHint().height());
  kit::settle();
  kit::snapshot(page, "model_hub_rows", "login_token_withheld");
  kit::click(*send);
  kit::settle();
  EXPECT_TRUE(send->isChecked());
  EXPECT_EQ(token->detail(), "Empty: https://mirror.example.org gets the token of hf auth login.");
  EXPECT_EQ(HubSettings::environment(suite.get(), &store, shared.lookup).token, "hf_login");

  type(hub->field(), "https://other.example.org");
  EXPECT_FALSE(send->isChecked()) << "the allowance was for the other address";
  EXPECT_EQ(HubSettings::environment(suite.get(), &store, shared.lookup).token, std::nullopt);
}

// Where no keyring can keep the token, Save keeps the typed text, says so beside the row and offers to
// use it until Tamsel quits; taken, it goes to the hub, is never shown back, and Remove forgets it.
TEST_F(ModelHubRowsTest, WithoutAKeyringSaveSaysSoAndOffersTheTokenUntilTamselQuits) {
  const std::string token = "hf_session_secret_4321";
  keychain.failWith(platform::keychain::KeychainError{});
  AccessTokenRow row(services());
  row.resize(560, row.sizeHint().height());
  row.show();
  kit::settle();
  EXPECT_FALSE(kit::isShown(*kit::find(row, "hubTokenNoKeyring")));
  kit::click(row.field());
  QTest::keyClicks(&row.field(), QString::fromStdString(token));
  kit::click(*kit::find<QPushButton>(row, "hubTokenSave"));
  kit::settle();
  EXPECT_EQ(row.field().text().toStdString(), token) << "nothing typed is lost";
  ASSERT_TRUE(kit::isShown(*kit::find(row, "hubTokenNoKeyring")));
  EXPECT_EQ(kit::find<QLabel>(row, "hubTokenNoKeyringText")->text(), "No keyring of this desktop can keep the token.");
  kit::snapshot(row, "model_hub_rows", "token_no_keyring");

  kit::click(*kit::find<QPushButton>(row, "hubTokenUseUntilQuit"));
  kit::settle();
  EXPECT_TRUE(row.field().text().isEmpty());
  EXPECT_FALSE(kit::isShown(*kit::find(row, "hubTokenNoKeyring")));
  EXPECT_EQ(row.detail(), "https://huggingface.co gets the token entered here, until Tamsel quits.");
  EXPECT_EQ(HubSettings::environment(suite.get(), &store, services().lookup).token, token);
  ASSERT_TRUE(kit::isShown(*kit::find(row, "hubTokenRemove")));
  kit::click(*kit::find<QPushButton>(row, "hubTokenRemove"));
  kit::settle();
  EXPECT_FALSE(HubSettings::hasSessionToken());
  EXPECT_EQ(row.detail(), "Empty: no token is sent.");
  for (const std::string& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

}  // namespace
}  // namespace tamsel::app::settings_rows
