// The corrections page's taught-word document as a file in the data folder holds it. Contract: any
// bytes give a store that answers (a document it cannot read is moved aside whole, and the store is
// empty); a word enrolled then reads back from the file by a fresh store, with the counts agreeing.
#include <algorithm>

#include "app/vocabulary/corrections/taught_word_file.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/async/task.h"
#include "platform/base/file.h"

namespace {

template <class T>
T run(tamsel::platform::async::Async<T> operation) {
  return tamsel::platform::async::spawn(tamsel::platform::async::Executor::pool(), std::move(operation)).wait();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  using tamsel::app::corrections::TaughtWordFile;
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::writeScratchFile(folder / TaughtWordFile::fileName, {data, size});
  bool movedAside = false;
  {
    TaughtWordFile store(folder, [&](const std::string& line) { movedAside = movedAside || line.find("moved aside") != std::string::npos; });
    const auto counts = run(store.counts());
    for (const auto& language : counts) TAMSEL_CHECK(language.count > 0, "a counted language without words");
    if (movedAside) {
      TAMSEL_CHECK(counts.empty(), "a document moved aside still lists words");
      const auto aside = tamsel::platform::readFileText(folder / TaughtWordFile::asideName, tamsel::platform::file_limits::document);
      TAMSEL_CHECK(aside && *aside == tamsel::fuzz::text(data, size), "the unreadable document was not kept whole");
    }
    run(store.enrol("English", "quinoa"));
  }
  TaughtWordFile reread(folder, [](const std::string& line) { TAMSEL_CHECK(false, "a written document is unreadable: " + line); });
  const auto words = run(reread.words("english"));
  TAMSEL_CHECK(std::ranges::any_of(words, [](const auto& entry) { return entry.spelling == "quinoa" && entry.takes >= 1; }),
               "the enrolled word did not read back");
  return 0;
}
