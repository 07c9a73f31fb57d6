#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "app/views/kit/meter_labels.h"

namespace tamsel::app::views {
namespace {

TEST(InputLevelMeter, Labels) {
  const std::pair<double, const char*> lufs[] = {{-70, "\u2212\u221E"},   {-69.95, "\u2212\u221E"}, {-69.9, "\u221269.9"},
                                                 {-23.46, "\u221223.5"}, {-0.04, "0.0"},          {-0.05, "\u22120.1"},
                                                 {3.25, "3.2"}};
  for (const auto& [x, text] : lufs) EXPECT_EQ(InputLevelMeter::lufsText(x), text) << x;
  const std::pair<double, const char*> peaks[] = {{-INFINITY, "\u2212\u221E dBFS"}, {NAN, "\u2212\u221E dBFS"},
                                                  {-6.02, "\u22126.0 dBFS"},       {-0.04, "0.0 dBFS"},
                                                  {-80, "\u221280.0 dBFS"}};
  for (const auto& [x, text] : peaks) EXPECT_EQ(InputLevelMeter::peakText(x), text) << x;
}

}  // namespace
}  // namespace tamsel::app::views
