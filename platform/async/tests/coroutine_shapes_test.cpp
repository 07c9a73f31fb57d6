// The g++ 12 coroutine shapes (README.md): each object made inside a co_await expression is counted
// as it is made and as it goes. The forms the tree uses are destroyed once each; the forms it avoids
// are kept here as g++ 12 builds them (destroyed twice), so that a change of compiler that mends or
// widens the fault shows here first.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::platform::async {
namespace {

struct Counts {
  int made = 0;
  int gone = 0;
};

// A class with constructors of its own: never an aggregate.
class Tracked {
 public:
  explicit Tracked(Counts& counts) : counts_(&counts) { ++counts_->made; }
  Tracked(const Tracked& other) : counts_(other.counts_) { ++counts_->made; }
  ~Tracked() { ++counts_->gone; }
  Tracked& operator=(const Tracked&) = delete;

 private:
  Counts* counts_;
};

// An aggregate with a member that has a destructor (like a Services or Setup struct).
struct Bundle {
  Tracked tracked;
};

struct ShapesTest : ::testing::Test {
  MainQueue queue;
  MainActor main{queue};

  // Runs `body` as a task on the private main actor until it ends.
  void run(std::function<Async<void>()> body) {
    auto task = spawn(main.executor(), std::move(body));
    ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
    task.wait();
  }
};

// Each callee suspends (a hop to the pool), so the caller's temporaries live across a
// suspension, as they do in the program.
Async<void> byValue(Tracked) { co_await Hop(Executor::pool()); }
Async<void> bundleByValue(Bundle) { co_await Hop(Executor::pool()); }
template <class F>
Async<void> callableByValue(F) {
  co_await Hop(Executor::pool());
}

TEST_F(ShapesTest, FormsTheTreeUsesDestroyEachTemporaryOnce) {
  Counts counts;
  run([&]() -> Async<void> {
    co_await byValue(Tracked(counts));  // a class with constructors, made in the expression
    Bundle named{Tracked(counts)};      // the aggregate named in a statement of its own
    co_await bundleByValue(named);
    auto lambda = [kept = Tracked(counts)] { (void)kept; };  // the owning lambda named first
    co_await callableByValue(lambda);
    co_await callableByValue([&counts] { (void)counts; });  // a lambda that owns nothing
  });
  EXPECT_EQ(counts.gone, counts.made);
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
TEST_F(ShapesTest, GccTwelveDestroysAnAggregateOrOwningLambdaOfTheExpressionTwice) {
  Counts aggregate;
  run([&]() -> Async<void> { co_await bundleByValue(Bundle{Tracked(aggregate)}); });
  EXPECT_EQ(aggregate.gone, aggregate.made + 1) << "made " << aggregate.made;
  Counts lambda;
  run([&]() -> Async<void> { co_await callableByValue([kept = Tracked(lambda)] { (void)kept; }); });
  EXPECT_EQ(lambda.gone, lambda.made + 1) << "made " << lambda.made;
}
#endif

}  // namespace
}  // namespace tamsel::platform::async
