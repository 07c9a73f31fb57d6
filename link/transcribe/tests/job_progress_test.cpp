// tamsel-transcribe's progress: a bar rewritten in place on a terminal (full once past the estimate,
// padded over a longer earlier line, ended by one line break), whole lines per window otherwise.
#include <gtest/gtest.h>

#include "link/transcribe/job_progress.h"

namespace tamsel::link {
namespace {

TEST(JobProgress, OnATerminalOneBarIsRewrittenInPlace) {
  JobProgress progress(true);
  EXPECT_EQ(progress.end(), "");  // nothing drawn yet
  EXPECT_EQ(progress.update(0, std::nullopt), "\r[" + std::string(30, '.') + "] 0 of ? windows");
  EXPECT_EQ(progress.update(0, std::nullopt), "");  // unchanged
  EXPECT_EQ(progress.update(1, 3), "\r[" + std::string(10, '#') + std::string(20, '.') + "] 1 of about 3 windows");
  // Past the estimate the bar stays full, the counts say the truth.
  EXPECT_EQ(progress.update(4, 3), "\r[" + std::string(30, '#') + "] 4 of about 3 windows");
  // A shorter line than the one drawn covers what is left of it ("about 3" is six characters more than "?").
  EXPECT_EQ(progress.update(4, std::nullopt), "\r[" + std::string(30, '.') + "] 4 of ? windows" + std::string(6, ' '));
  EXPECT_EQ(progress.end(), "\n");
  EXPECT_EQ(progress.end(), "");
}

TEST(JobProgress, ElsewhereEachWindowIsOneLine) {
  JobProgress progress(false);
  EXPECT_EQ(progress.update(0, 2), "");
  EXPECT_EQ(progress.update(1, 2), "tamsel-transcribe: 1 window of about 2 transcribed\n");
  EXPECT_EQ(progress.update(1, 3), "");  // a new estimate alone is no new line
  EXPECT_EQ(progress.update(2, std::nullopt), "tamsel-transcribe: 2 windows of ? transcribed\n");
  EXPECT_EQ(progress.end(), "");
}

}  // namespace
}  // namespace tamsel::link
