#include "platform/base/check.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

int checkedHalf(int value) {
  TAMSEL_CHECK(value % 2 == 0, "checkedHalf: odd value");
  return value / 2;
}

TEST(Check, PassesThroughAndStopsWithFileLineConditionAndMessage) {
  EXPECT_EQ(checkedHalf(8), 4);
  // On in every build, NDEBUG or not: the scripts build RelWithDebInfo.
  EXPECT_DEATH(checkedHalf(3), R"(check_test\.cpp:[0-9]+: check failed: value % 2 == 0: checkedHalf: odd value)");
}

TEST(Check, DebugCheckEvaluatesOnlyWithoutNDEBUG) {
  int evaluated = 0;
  TAMSEL_DCHECK(++evaluated > 0, "counted");
#ifdef NDEBUG
  EXPECT_EQ(evaluated, 0);
#else
  EXPECT_EQ(evaluated, 1);
#endif
}

}  // namespace
}  // namespace tamsel::platform
