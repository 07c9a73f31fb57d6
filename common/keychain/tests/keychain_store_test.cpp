#include "common/keychain/keychain_store.h"

#include <gtest/gtest.h>

#include "platform/keychain/keychain_memory.h"

namespace tamsel::common {
namespace {

TEST(KeychainStore, StoresReplacesAndReadsFailuresAsNothing) {
  platform::keychain::RecordingKeychain keychain;
  const KeychainStore store(keychain, "org.tamsel.Tamsel");
  EXPECT_EQ(store.get("device_fingerprint"), std::nullopt);
  EXPECT_TRUE(store.set("first", "device_fingerprint"));
  EXPECT_TRUE(store.set("second", "device_fingerprint"));
  EXPECT_EQ(store.get("device_fingerprint"), "second");
  EXPECT_EQ(store.get("other"), std::nullopt);
  EXPECT_EQ(keychain.calls().front(), "get org.tamsel.Tamsel device_fingerprint");

  keychain.failWith(platform::keychain::KeychainError{"locked"});
  EXPECT_FALSE(store.set("third", "device_fingerprint"));
  EXPECT_EQ(store.get("device_fingerprint"), std::nullopt);
  keychain.failWith(std::nullopt);
  EXPECT_EQ(store.get("device_fingerprint"), "second");
}

}  // namespace
}  // namespace tamsel::common
