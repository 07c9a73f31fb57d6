#include "platform/os/uuid.h"

#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  auto uuid = Uuid::parse("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->bytes[0], 0x0A);
  EXPECT_EQ(uuid->bytes[15], 0x89);
  EXPECT_EQ(uuid->uuidString(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
  EXPECT_EQ(Uuid::parse(uuid->uuidString()), uuid);
}

TEST(Uuid, RefusesAnythingButTheHyphenatedForm) {
  for (const char* bad : {"", "0A1B2C3D4E5F6789ABCDEF0123456789", "0A1B2C3D-4E5F-6789-ABCD-EF012345678",
                          "0A1B2C3D-4E5F-6789-ABCD-EF01234567890", "0A1B2C3D-4E5F-6789-ABCD_EF0123456789",
                          "0A1B2C3D-4E5F-6789-ABCG-EF0123456789", "{0A1B2C3D-4E5F-6789-ABCD-EF01234567}",
                          "0A1B2C3-D4E5F-6789-ABCD-EF0123456789"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Uuid, OrdersAsItsCanonicalText) {
  // The order of the bytes as unsigned numbers is the order of the upper-case texts.
  std::set<std::string> texts;
  std::set<Uuid> uuids;
  for (int i = 0; i < 200; ++i) {
    Uuid uuid = Uuid::random();
    texts.insert(uuid.uuidString());
    uuids.insert(uuid);
  }
  uuids.insert(*Uuid::parse("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"));
  texts.insert("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
  uuids.insert(*Uuid::parse("7FFFFFFF-0000-0000-0000-000000000000"));
  texts.insert("7FFFFFFF-0000-0000-0000-000000000000");
  ASSERT_EQ(texts.size(), uuids.size());
  auto text = texts.begin();
  for (const Uuid& uuid : uuids) EXPECT_EQ(uuid.uuidString(), *text++);
}

TEST(Uuid, RandomIsVersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid uuid = Uuid::random();
    std::string text = uuid.uuidString();
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_TRUE(seen.insert(uuid).second);
  }
}

}  // namespace
}  // namespace tamsel::platform
