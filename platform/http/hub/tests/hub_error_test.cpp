#include "platform/http/hub/hub_error.h"

#include <gtest/gtest.h>

namespace tamsel::platform::hub {
namespace {

// The room a download and its pack need, on one disk or two: both figures, and what each disk has.
TEST(HubError, TooLittleRoomNamesTheDownloadAndThePack) {
  HubError full{.kind = HubErrorKind::noSpace, .repo = "Qwen/Qwen3-ASR-0.6B", .neededBytes = 1'880'000'000,
                .freeBytes = 2'000'000'000, .folder = "/home/ada/.cache/huggingface/hub"};
  EXPECT_EQ(full.userText(), "not enough disk space for Qwen/Qwen3-ASR-0.6B: it needs 1.9 GB in /home/ada/.cache/huggingface/hub, "
                             "which has 2.0 GB free");
  full.later = HubError::Later{.what = "its pack", .bytes = 810'000'000, .folder = "/home/ada/.local/share/tamsel/packs",
                               .freeBytes = 2'000'000'000, .sameDisk = true};
  EXPECT_EQ(full.userText(), "not enough disk space for Qwen/Qwen3-ASR-0.6B: its download needs 1.9 GB in "
                             "/home/ada/.cache/huggingface/hub and its pack 810 MB in /home/ada/.local/share/tamsel/packs, on "
                             "one disk which has 2.0 GB free");
  full.later->sameDisk = false;
  full.later->freeBytes = 300'000'000;
  full.later->folder = "/data/packs";
  EXPECT_EQ(full.userText(), "not enough disk space for Qwen/Qwen3-ASR-0.6B: its download needs 1.9 GB in "
                             "/home/ada/.cache/huggingface/hub, which has 2.0 GB free, and its pack 810 MB in /data/packs, "
                             "which has 300 MB free");
}

}  // namespace
}  // namespace tamsel::platform::hub
