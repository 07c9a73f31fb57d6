#include <cmath>

#include <gtest/gtest.h>

#include "protocol/service/mods_listing.h"
#include "protocol/service/stats.h"
#include "protocol/service/status.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::kWrongCount;
using testing::read;
using testing::readError;

TEST(Status, WireForms) {
  expectRoundTrip(Status{{ModelState::Loading{}}, std::nullopt, false}, R"({"dictating":false,"model":{"loading":{}}})");
  expectRoundTrip(Status{{ModelState::Ready{}}, PackInfo{"vesk-4bit", "Vesk", "Qwen3-ASR · decoder 4 · encoder bf16"}, true},
                  R"({"dictating":true,"model":{"ready":{}},"pack":{"details":"Qwen3-ASR · decoder 4 · encoder bf16",)"
                  R"("displayName":"Vesk","id":"vesk-4bit"}})");
  EXPECT_EQ(read<Status>(R"({"dictating":false,"model":{"loading":{}},"pack":null})"),
            (Status{{ModelState::Loading{}}, std::nullopt, false}));
  EXPECT_EQ(readError<Status>(R"({"model":{"ready":{}}})").kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readError<Status>(R"({"dictating":false,"model":{"ready":{}},"pack":{}})").codingPath, "pack");
}

TEST(ModelState, CasesAndReadingRules) {
  expectRoundTrip(ModelState{ModelState::Unconfigured{}}, R"({"unconfigured":{}})");
  expectRoundTrip(ModelState{ModelState::Downloading{0.5}}, R"({"downloading":{"progress":0.5}})");
  expectRoundTrip(ModelState{ModelState::Failed{"no weights"}}, R"({"failed":{"message":"no weights"}})");
  EXPECT_EQ(read<ModelState>(R"({"ready":{"note":1}})"), ModelState{ModelState::Ready{}});
  EXPECT_EQ(read<ModelState>(R"({"downloading":{"progress":1}})"), ModelState{ModelState::Downloading{1.0}});
  EXPECT_EQ(readError<ModelState>(R"({"ready":true})").kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readError<ModelState>(R"({"ready":null})").kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readError<ModelState>(R"({"loading":{},"ready":{}})").message, kWrongCount);
  EXPECT_EQ(readError<ModelState>(R"({"downloading":{}})").kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readError<ModelState>(R"({"failed":{}})").kind, DecodeError::Kind::keyNotFound);
  const ModelState nan{ModelState::Downloading{std::nan("")}};
  EXPECT_NE(nan, nan);
  EXPECT_FALSE(platform::wireJSON(encode(nan)).has_value());
}

Stats sampleStats() {
  Stats stats;
  stats.app = {"org.tamsel.Tamsel", "1.4", "212", "Debian GNU/Linux 12", 4242};
  stats.model = Stats::Model{PackInfo{"", std::nullopt, std::nullopt}, "Qwen3-ASR-0.6B", "4bit", "stable", 612,
                             "/home/u/packs/vesk", "4g32", std::nullopt, false, true};
  stats.mlxVersion = "core 0.25.1";
  stats.registryURL = "https://packs.example/registry.json";
  stats.memory = {1, 2, 3, 4, 18446744073709551615u};
  stats.thermalState = "nominal";
  stats.gate = {false, 1, 0, MediaTime(1500000, 1000000)};
  return stats;
}

TEST(Stats, WireFormInSortedOrder) {
  expectRoundTrip(Stats::Gate{false, 1, 0, MediaTime(1500000, 1000000)},
                  R"({"backgroundWaited":{"timescale":1000000,"value":1500000},"busy":false,)"
                  R"("interactiveSessions":1,"interactiveWaiting":0})");
  expectRoundTrip(sampleStats(),
                  R"({"app":{"build":"212","bundleID":"org.tamsel.Tamsel","os":"Debian GNU\/Linux 12","pid":4242,)"
                  R"("version":"1.4"},"gate":{"backgroundWaited":{"timescale":1000000,"value":1500000},"busy":false,)"
                  R"("interactiveSessions":1,"interactiveWaiting":0},"memory":{"footprintBytes":18446744073709551615,)"
                  R"("mlxActiveBytes":1,"mlxCacheBytes":2,"mlxCacheLimitBytes":4,"mlxPeakBytes":3},)"
                  R"("mlxVersion":"core 0.25.1","model":{"base":"Qwen3-ASR-0.6B","decoderQuant":"4g32",)"
                  R"("draftHead":false,"pack":{"id":""},"path":"\/home\/u\/packs\/vesk","registryQuant":"4bit",)"
                  R"("sizeMB":612,"status":"stable","timingHead":true},)"
                  R"("registryURL":"https:\/\/packs.example\/registry.json","thermalState":"nominal"})");
  Stats bare = sampleStats();
  bare.model.reset();
  EXPECT_EQ(testing::wireText(bare).find("\"model\""), std::string::npos);
}

TEST(Stats, RangesAndEquality) {
  const std::string text = testing::wireText(sampleStats());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  struct Case {
    std::string from, to, path;
  };
  for (const auto& c : std::vector<Case>{
           {R"("mlxActiveBytes":1)", R"("mlxActiveBytes":-1)", "memory.mlxActiveBytes"},
           {R"("footprintBytes":18446744073709551615)", R"("footprintBytes":18446744073709551616)", "memory.footprintBytes"},
           {R"("interactiveSessions":1)", R"("interactiveSessions":4294967296)", "gate.interactiveSessions"},
           {R"("pid":4242)", R"("pid":2147483648)", "app.pid"},
           {R"("sizeMB":612)", R"("sizeMB":6.5)", "model.sizeMB"},
           {R"("timescale":1000000)", R"("timescale":0)", "gate.backgroundWaited.timescale"},
           {R"("thermalState":"nominal")", R"("thermalState":1)", "thermalState"},
       }) {
    EXPECT_EQ(readError<Stats>(replaced(c.from, c.to)).codingPath, c.path) << c.to;
  }
  Stats::Gate a{false, 1, 0, MediaTime(1, 1)};
  Stats::Gate b{false, 1, 0, MediaTime(1000000, 1000000)};
  EXPECT_EQ(a, b);
}

TEST(ModsListing, WireFormsAndOrder) {
  expectRoundTrip(ModsListing{"this pack", std::nullopt, {}, 0, std::nullopt},
                  R"({"entries":[],"otherPacks":0,"packTitle":"this pack"})");
  const ModsListing listing{"Vesk",
                            "medical",
                            {{"medical", "Medical", ModEntry::Section::mods, std::nullopt},
                             {"registry:legal", "Legal", ModEntry::Section::download, 40},
                             {"older/slang", "slang", ModEntry::Section::older, std::nullopt}},
                            2,
                            std::nullopt};
  expectRoundTrip(listing,
                  R"({"chosen":"medical","entries":[{"id":"medical","section":"mods","title":"Medical"},)"
                  R"({"id":"registry:legal","section":"download","sizeMB":40,"title":"Legal"},)"
                  R"({"id":"older\/slang","section":"older","title":"slang"}],"otherPacks":2,"packTitle":"Vesk"})");
  ModsListing reordered = listing;
  std::swap(reordered.entries[0], reordered.entries[2]);
  EXPECT_NE(reordered, listing);
  EXPECT_EQ(readError<ModEntry>(R"({"id":"a","title":"A","section":"Download"})").codingPath, "section");
  EXPECT_EQ(read<ModEntry>(R"({"id":"a","title":"A","section":"older","sizeMB":3})"),
            (ModEntry{"a", "A", ModEntry::Section::older, 3}));
  EXPECT_EQ(readError<ModsListing>(R"({"packTitle":"p","otherPacks":0})").kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(parse<ModEntry::Section>("download"), ModEntry::Section::download);
}

TEST(ModChoice, NoneIsAbsentNotEmpty) {
  expectRoundTrip(ModChoice{}, "{}");
  expectRoundTrip(ModChoice{""}, R"({"id":""})");
  EXPECT_EQ(read<ModChoice>(R"({"id":null})"), ModChoice{});
  EXPECT_NE(ModChoice{""}, ModChoice{});
}

}  // namespace
}  // namespace tamsel::protocol
