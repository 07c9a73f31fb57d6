// What the journal of texts awaiting delivery adds to a dictation's commit: the fsynced write of the
// final text before the commit goes to the input method, and the removal on its answer. The folder
// is a private one under /tmp; its file system decides the figures, so it is printed.
#include <cstdio>
#include <string>

#include <sys/statfs.h>

#include <benchmark/benchmark.h>

#include "app/bridge/delivery_journal.h"
#include "bench/compute_setup.h"
#include "platform/testing/temp_folder.h"

using tamsel::app::bridge::DeliveryJournal;
using tamsel::platform::Uuid;

namespace {

const std::string sentence = "Send the report today, and copy Ann on the reply.";

tamsel::platform::testing::TempFolder& folder() {
  static tamsel::platform::testing::TempFolder made("journal-bench");
  return made;
}

// One dictation's journal: the text kept before the commit, removed on the answer.
void BM_KeepThenRemove(benchmark::State& state) {
  const DeliveryJournal journal(folder().path() / "awaiting-delivery");
  const Uuid dictation = Uuid::random();
  for (auto _ : state) {
    if (!journal.write(dictation, "Editor", sentence)) state.SkipWithError("the write failed");
    journal.remove(dictation);
  }
}
// The provisional text kept at the release, then replaced by the final one.
void BM_ReplaceKeptText(benchmark::State& state) {
  const DeliveryJournal journal(folder().path() / "awaiting-delivery");
  const Uuid dictation = Uuid::random();
  for (auto _ : state) {
    if (!journal.write(dictation, "Editor", sentence)) state.SkipWithError("the write failed");
  }
  journal.remove(dictation);
}
BENCHMARK(BM_KeepThenRemove)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceKeptText)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  struct statfs info{};
  ::statfs(folder().path().c_str(), &info);
  std::printf("journal folder %s, file system type 0x%lx, 1 thread\n", folder().path().c_str(),
              static_cast<unsigned long>(info.f_type));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
