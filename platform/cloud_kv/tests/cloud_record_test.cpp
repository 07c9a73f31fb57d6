// The record's file form and the shared folder's names.
#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/cloud_kv/cloud_record.h"
#include "platform/cloud_kv/cloud_replica.h"

namespace tamsel::platform {
namespace {

TEST(CloudFileName, KeepsPlainBytesAndEscapesTheRestSoNoKeyLeavesTheFolder) {
  struct Case {
    std::string key;
    std::string name;
  };
  for (const Case& c : {Case{"settings.v1.languages.selected", "settings.v1.languages.selected.tkv"},
                        Case{"../x", "%2E.%2Fx.tkv"}, Case{"a/b", "a%2Fb.tkv"}, Case{".hidden", "%2Ehidden.tkv"},
                        Case{"~$lock", "%7E%24lock.tkv"}, Case{"a b%", "a%20b%25.tkv"},
                        Case{"caf\xc3\xa9", "caf%C3%A9.tkv"}, Case{std::string("n\0l", 3), "n%00l.tkv"}}) {
    const std::string name = cloudFileName(c.key);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name.front(), '.');
    EXPECT_EQ(cloudKeyOfFileName(name), c.key);
  }
}

TEST(CloudFileName, NamesThisEncodingNeverWritesStandForNoKey) {
  for (const char* name : {"plain.txt", ".tkv", "a.tkv.tmp", ".a.tkv.123.tmp", "a%2f.tkv", "%41.tkv", "a%4.tkv", "a%.tkv",
                           "%2E.tkv.sync-conflict", "a b.tkv", "a (conflicted copy).tkv"}) {
    EXPECT_FALSE(cloudKeyOfFileName(name)) << name;
  }
  // A sync tool's conflict copy of a key's file reads as another key, which its record then disowns.
  EXPECT_EQ(cloudKeyOfFileName("k.sync-conflict-20260101-120000-ABCDEFG.tkv"), "k.sync-conflict-20260101-120000-ABCDEFG");
}

TEST(CloudRecordFile, ReadsBackWhatItWrites) {
  const DefaultsValue nested(DefaultsDictionary{{"at", 1.5}, {"v", std::vector<std::string>{"English", "French"}}});
  for (const CloudRecord& record : {CloudRecord{"k", DefaultsValue(DefaultsData{0, 1, 255}), 7, "B0"},
                                    CloudRecord{"settings.v1.x", nested, 1, "device"},
                                    CloudRecord{"gone", std::nullopt, CloudRecord::maxVersion, "A"}}) {
    const auto text = encodeCloudFile(record);
    auto read = decodeCloudFile(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
    EXPECT_EQ(encodeCloudFile(*read), text);
  }
}

TEST(CloudRecordFile, RefusesWhatIsNotARecordWithAReason) {
  for (const char* text : {
           "", "[]", "{}", R"({"format":2,"key":"k","device":"d","version":1,"deleted":true})",
           R"({"format":1,"key":"k","device":"d","version":0,"deleted":true})",
           R"({"format":1,"key":"k","device":"d","version":-1,"deleted":true})",
           R"({"format":1,"key":"k","device":"d","version":1.5,"deleted":true})",
           R"({"format":1,"key":"k","device":"d","version":9007199254740992,"deleted":true})",
           R"({"format":1,"key":"k","device":"","version":1,"deleted":true})",
           R"({"format":1,"key":"","device":"d","version":1,"deleted":true})",
           R"({"format":1,"key":"k","device":"d","version":1,"deleted":true,"value":1})",
           R"({"format":1,"key":"k","device":"d","version":1,"deleted":false})",
           R"({"format":1,"key":"k","device":"d","version":1,"deleted":false,"value":null})",
           R"({"format":1,"key":"k","device":"d","version":1,"deleted":"no","value":1})",
           R"({"format":1,"key":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk","device":"d","version":1,"deleted":true})",
       }) {
    auto read = decodeCloudFile(text);
    EXPECT_FALSE(read) << text;
    if (!read) {
      EXPECT_FALSE(read.error().empty());
    }
  }
}

TEST(CloudRecord, HigherVersionWinsThenTheLargerDeviceId) {
  const CloudRecord a{"k", DefaultsValue(1), 2, "A"};
  const CloudRecord b{"k", DefaultsValue(2), 2, "B"};
  const CloudRecord older{"k", DefaultsValue(3), 1, "Z"};
  EXPECT_TRUE(b.beats(a));
  EXPECT_FALSE(a.beats(b));
  EXPECT_TRUE(a.beats(older));
  EXPECT_FALSE(older.beats(a));
}

TEST(CloudValueSize, CountsBytesOfTextAndDataAndTheElementsOfContainers) {
  EXPECT_EQ(cloudValueSize(DefaultsValue(true)), 1u);
  EXPECT_EQ(cloudValueSize(DefaultsValue(3)), 8u);
  EXPECT_EQ(cloudValueSize(DefaultsValue("abc")), 3u);
  EXPECT_EQ(cloudValueSize(DefaultsValue(DefaultsData(10))), 10u);
  EXPECT_EQ(cloudValueSize(DefaultsValue(DefaultsDictionary{{"ab", 1.0}, {"c", DefaultsArray{"xy", false}}})), 2u + 8 + 1 + 2 + 1);
}

TEST(CloudReplica, WritesTakeOneMoreThanTheVersionHeldAndLosersArePushedAgain) {
  CloudReplica replica("B");
  EXPECT_EQ(replica.set("k", DefaultsValue(1)), CloudReplica::SetResult::stored);
  EXPECT_EQ(replica.entries().at("k").record.version, 1u);
  EXPECT_EQ(replica.set("k", DefaultsValue(1)), CloudReplica::SetResult::unchanged);
  EXPECT_TRUE(replica.absorb(CloudRecord{"k", DefaultsValue(5), 4, "A"}));
  EXPECT_EQ(replica.set("k", DefaultsValue(6)), CloudReplica::SetResult::stored);
  EXPECT_EQ(replica.entries().at("k").record.version, 5u);
  ASSERT_EQ(replica.pushable().size(), 1u);
  replica.markPushed(replica.pushable().front());
  EXPECT_TRUE(replica.pushable().empty());
  // The shared side shows an older record: ours goes again, the value stays.
  EXPECT_FALSE(replica.absorb(CloudRecord{"k", DefaultsValue(5), 4, "A"}));
  EXPECT_EQ(replica.pushable().size(), 1u);
  EXPECT_EQ(*replica.value("k"), DefaultsValue(6));
}

TEST(CloudReplica, ReadsBackItsFile) {
  CloudReplica replica("D1");
  replica.setAccount("/shared");
  (void)replica.set("a", DefaultsValue("x"));
  (void)replica.absorb(CloudRecord{"b", std::nullopt, 3, "D2"});
  auto read = CloudReplica::decode(replica.encode());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->device(), "D1");
  EXPECT_EQ(read->account(), "/shared");
  ASSERT_EQ(read->entries().size(), 2u);
  EXPECT_TRUE(read->entries().at("a").pending);
  EXPECT_EQ(read->entries().at("b").record, (CloudRecord{"b", std::nullopt, 3, "D2"}));
  EXPECT_FALSE(CloudReplica::decode(R"({"format":1,"device":"d","entries":[{"format":1}]})"));
}

}  // namespace
}  // namespace tamsel::platform
