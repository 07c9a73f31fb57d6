// The extension trust over the keychain's file backend and a private key folder; its signatures are
// checked by openssl.
#include "app/settings/views/pages/extension_trust.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/keychain/keychain_file.h"
#include "platform/os/base64.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::settings_pages {
namespace {

using tab_captions::AuthorizedKeys;
using tab_captions::TrustStatus;
using std::chrono::seconds;

constexpr std::string_view kNewKey = "EXTENSION TRUST new software device key (no Secure Enclave)";
constexpr std::string_view kUnusable = "EXTENSION TRUST the stored device key is unusable here; making a new one";

struct Rig {
  platform::testing::TempFolder temp{"extension-trust"};
  platform::keychain::FileKeychain keychain{temp.path() / "state"};
  common::KeychainStore store{keychain, "org.tamsel.Tamsel"};
  std::filesystem::path folder = temp.path() / "data" / "org.tamsel.Tamsel";
  AuthorizedKeys::Date now = AuthorizedKeys::Date(seconds(1'900'000'000));
  std::vector<std::string> log;

  std::unique_ptr<ExtensionTrust> make() {
    log.clear();
    return std::make_unique<ExtensionTrust>(ExtensionTrust::Surroundings{
        .keychain = store,
        .folder = folder,
        .textLog = [this](std::string_view line) { log.emplace_back(line); },
        .now = [this] { return now; },
        .policy = {.fresh = 60, .minimumInterval = 0, .offlineGrace = 86400}});
  }
  std::string stored() { return store.get(ExtensionTrust::deviceKeyAccount).value_or(""); }
  void authorise(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::writeFileAtomically(folder / ExtensionTrust::sourceFile, text).has_value());
  }
};

std::string base64(std::span<const std::uint8_t> bytes) { return platform::base64Encode(bytes); }

TrustStatus authorize(const ExtensionTrust& trust, const AuthorizedKeys::Key& key) {
  return platform::async::spawn(trust.keys().executor(), trust.keys().authorize(key)).wait();
}

AuthorizedKeys::Key publicKey() {
  const auto bytes = platform::P256PrivateKey::generate().publicKey();
  return AuthorizedKeys::Key(bytes.begin(), bytes.end());
}

TEST(ExtensionTrust, MakesOneSoftwareKeyAndKeepsIt) {
  Rig rig;
  auto first = rig.make();
  EXPECT_EQ(rig.log, std::vector<std::string>{std::string(kNewKey)});
  const std::string item = rig.stored();
  EXPECT_TRUE(item.starts_with("sw:")) << item;
  EXPECT_EQ(item.size(), 47u);
  auto second = rig.make();
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(second->device()->publicKey(), first->device()->publicKey());
  EXPECT_EQ(rig.stored(), item);

  // A signature that openssl verifies under the public key in its standard form.
  const std::string message = "tamsel extension trust: server.";
  auto signature = second->device()->sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  ASSERT_TRUE(signature.has_value());
  // SubjectPublicKeyInfo of a P-256 point, and ECDSA-Sig-Value from r ‖ s.
  std::vector<std::uint8_t> spki{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08,
                                 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  spki.insert(spki.end(), second->device()->publicKey().begin(), second->device()->publicKey().end());
  auto integer = [](std::span<const std::uint8_t> half) {
    std::size_t skip = 0;
    while (skip + 1 < half.size() && half[skip] == 0 && half[skip + 1] < 0x80) ++skip;
    std::vector<std::uint8_t> value(half.begin() + static_cast<std::ptrdiff_t>(skip), half.end());
    if (value[0] >= 0x80) value.insert(value.begin(), 0);
    value.insert(value.begin(), {0x02, static_cast<std::uint8_t>(value.size())});
    return value;
  };
  auto r = integer(std::span(*signature).first(32)), s = integer(std::span(*signature).last(32));
  std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(r.size() + s.size())};
  der.insert(der.end(), r.begin(), r.end());
  der.insert(der.end(), s.begin(), s.end());
  const auto dir = rig.temp.path();
  ASSERT_TRUE(platform::writeFileAtomically(dir / "message", message).has_value());
  ASSERT_TRUE(platform::writeFileAtomically(dir / "signature", std::string(der.begin(), der.end())).has_value());
  ASSERT_TRUE(platform::writeFileAtomically(dir / "key.pem", "-----BEGIN PUBLIC KEY-----\n" + base64(spki) +
                                                                 "\n-----END PUBLIC KEY-----\n").has_value());
  auto verified = platform::testing::runProgram(
      {"openssl", "dgst", "-sha256", "-verify", (dir / "key.pem").string(), "-signature", (dir / "signature").string(),
       (dir / "message").string()});
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

TEST(ExtensionTrust, AStoredKeyThatCannotServeHereIsReplaced) {
  const std::vector<std::uint8_t> scalar(32, 0x11), zero(32, 0), beyond(32, 0xff);
  for (const std::string& value : {"se:" + base64(scalar), "xy:" + base64(scalar), std::string("sw:not base64!"),
                                   "sw:" + base64(zero), "sw:" + base64(beyond), std::string("sw")}) {
    SCOPED_TRACE(value);
    Rig rig;
    ASSERT_TRUE(rig.store.set(value, ExtensionTrust::deviceKeyAccount));
    auto trust = rig.make();
    EXPECT_EQ(rig.log, (std::vector<std::string>{std::string(kUnusable), std::string(kNewKey)}));
    EXPECT_TRUE(rig.stored().starts_with("sw:"));
    EXPECT_NE(rig.stored(), value);
    EXPECT_EQ(rig.make()->device()->publicKey(), trust->device()->publicKey());
  }
  // A valid scalar is used as it stands.
  Rig rig;
  ASSERT_TRUE(rig.store.set("sw:" + base64(scalar), ExtensionTrust::deviceKeyAccount));
  auto trust = rig.make();
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(trust->device()->publicKey(), platform::P256PrivateKey::fromRaw(scalar)->publicKey());
}

TEST(ExtensionTrust, TheKeyListComesFromTheAuthorisedFileAndIsKeptBetweenRuns) {
  Rig rig;
  const auto a = publicKey(), b = publicKey();
  {
    auto trust = rig.make();
    // Nothing stored and no source: the list cannot be checked.
    EXPECT_EQ(authorize(*trust, a), TrustStatus::cannotCheck);
    EXPECT_FALSE(std::filesystem::exists(rig.folder / ExtensionTrust::keyListFile));

    rig.authorise({base64(a), "", base64(b) + "\r"});
    EXPECT_EQ(authorize(*trust, a), TrustStatus::accepted);
    auto saved = nlohmann::json::parse(*platform::readFileText(rig.folder / ExtensionTrust::keyListFile, platform::file_limits::table));
    EXPECT_EQ(saved["keys"].size(), 2u);
    EXPECT_TRUE(saved.contains("fetchedAt"));

    rig.authorise({base64(b)});
    rig.now += seconds(120);  // past fresh: asked again
    EXPECT_EQ(authorize(*trust, a), TrustStatus::unknownKey);
    EXPECT_EQ(authorize(*trust, b), TrustStatus::accepted);

    // A line that is no key leaves the list as it was, within its grace.
    rig.authorise({base64(a), "AAAA"});
    rig.now += seconds(120);
    EXPECT_EQ(authorize(*trust, a), TrustStatus::unknownKey);
    EXPECT_EQ(authorize(*trust, b), TrustStatus::accepted);
    EXPECT_EQ(rig.log.back(), "EXTENSION TRUST line 2 of " + (rig.folder / ExtensionTrust::sourceFile).string() +
                                  " is no public key; the list stays as it was");

    // A source that others may write, or a link, is not read.
    rig.authorise({base64(a)});
    std::filesystem::permissions(rig.folder / ExtensionTrust::sourceFile, std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::add);
    rig.now += seconds(120);
    EXPECT_EQ(authorize(*trust, a), TrustStatus::unknownKey);
    EXPECT_TRUE(rig.log.back().ends_with(": not a file of this user that only this user may write")) << rig.log.back();
    std::filesystem::remove(rig.folder / ExtensionTrust::sourceFile);
    ASSERT_TRUE(platform::writeFileAtomically(rig.temp.path() / "elsewhere", base64(a) + "\n").has_value());
    std::filesystem::create_symlink(rig.temp.path() / "elsewhere", rig.folder / ExtensionTrust::sourceFile);
    rig.now += seconds(120);
    EXPECT_EQ(authorize(*trust, a), TrustStatus::unknownKey);
  }
  // The next run starts from the stored list, which still answers while the source is gone.
  std::filesystem::remove(rig.folder / ExtensionTrust::sourceFile);
  auto trust = rig.make();
  EXPECT_EQ(platform::async::spawn(trust->keys().executor(), trust->keys().current()).wait(), std::set<AuthorizedKeys::Key>{b});
  EXPECT_EQ(authorize(*trust, b), TrustStatus::accepted);

  // A stored list without "fetchedAt" was never refreshed: without a source it cannot be checked.
  ASSERT_TRUE(platform::writeFileAtomically(rig.folder / ExtensionTrust::keyListFile,
                                            nlohmann::json{{"keys", {base64(b)}}}.dump()).has_value());
  EXPECT_EQ(authorize(*rig.make(), b), TrustStatus::cannotCheck);
  // Garbage there is an empty list.
  ASSERT_TRUE(platform::writeFileAtomically(rig.folder / ExtensionTrust::keyListFile, "{").has_value());
  auto fresh = rig.make();
  EXPECT_TRUE(platform::async::spawn(fresh->keys().executor(), fresh->keys().current()).wait().empty());
}

}  // namespace
}  // namespace tamsel::app::settings_pages
