#include "link/quic/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace tamsel::link::quic {
namespace {

std::string threadName() {
  std::array<char, 16> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    count += text == name ? 1 : 0;
  }
  return count;
}

TEST(LinkRuntimeTest, OneRuntimeOnTwoNamedWorkers) {
  LinkRuntime& runtime = LinkRuntime::shared();
  EXPECT_EQ(&runtime, &LinkRuntime::shared());
  std::promise<std::string> ranOn;
  runtime.spawn([&ranOn] { ranOn.set_value(threadName()); });
  EXPECT_EQ(ranOn.get_future().get(), "tamsel-link");
  EXPECT_EQ(threadsNamed("tamsel-link"), LinkRuntime::workerThreads);
}

}  // namespace
}  // namespace tamsel::link::quic
