// A job folder of the file-job store (state.json, windows.jsonl), laid out by unpackFolder under a
// job's UUID. Contract: the job loads or is skipped with a "JOBS skipped " line; a loaded job's
// committed windows read or fail with a description; a loaded record saved again loads back the same.
#include "fuzz/support/fuzz_target.h"
#include "link/jobs/file_job_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace link = tamsel::link;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto root = tamsel::fuzz::freshScratchFolder();
  // The job's folder exists even when the input lays out no file in it.
  const auto folder = root / "6F1C2E9A-3B4D-4E5F-8A7B-0C1D2E3F4A5B";
  std::filesystem::create_directories(folder);
  tamsel::fuzz::unpackFolder({data, size}, folder);
  const auto store = link::FileJobStore::open(root, {}).value();
  bool skipped = false;
  const auto loaded = store.loadAll([&](std::string_view line) {
    if (line.starts_with("JOBS skipped ")) skipped = true;
  });
  TAMSEL_CHECK(loaded.size() + (skipped ? 1 : 0) == 1, "a job neither loaded nor skipped");
  if (loaded.empty()) return 0;
  auto record = loaded[0].record;
  // The folder is the one that was read, whatever id the record carries.
  record.id = tamsel::protocol::JobID{tamsel::platform::Uuid::parse("6F1C2E9A-3B4D-4E5F-8A7B-0C1D2E3F4A5B").value()};
  const auto windows = store.windows(record.id, std::nullopt, record.windowsCommitted);
  TAMSEL_CHECK(windows ? windows->size() == record.windowsCommitted : !windows.error().description().empty(),
               "committed windows that neither read whole nor fail with a description");
  if (!store.save(record, loaded[0].checkpoint)) return 0;
  const auto again = store.loadAll([](std::string_view) {});
  TAMSEL_CHECK(again.size() == 1 && again[0].record == record && again[0].checkpoint == loaded[0].checkpoint,
               "a saved record loads back otherwise");
  return 0;
}
