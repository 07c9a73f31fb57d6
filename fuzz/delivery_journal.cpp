// The texts awaiting delivery as the next start reads them. The first byte picks the file's name (a
// dictation's entry, a write's temporary, another name), the rest is the file. Contract: an entry
// is read as the application line and text it holds when it is UTF-8 with a line feed within the
// limit, else it is set aside whole; a temporary is removed; any other name is set aside; what was
// read writes and reads back the same.
#include "app/bridge/delivery_journal.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/base/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  using tamsel::app::bridge::DeliveryJournal;
  if (size == 0) return 0;
  const auto dictation = *tamsel::platform::Uuid::parse("10000000-0000-4000-8000-000000000001");
  const std::string entryName = dictation.uuidString() + ".txt";
  const std::string names[] = {entryName, "." + entryName + ".12345.tmp", "notes.txt"};
  const std::string& name = names[data[0] % 3];
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::writeScratchFile(folder / name, {data + 1, size - 1});
  bool setAside = false;
  const DeliveryJournal journal(folder, [&](std::string_view line) { setAside = line.find("set aside as") != std::string_view::npos; });
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto entries = journal.read();
  TAMSEL_CHECK(entries.size() <= 1, "one file gave more than one entry");
  TAMSEL_CHECK(std::filesystem::exists(folder / name) == !entries.empty(), "a file not read as an entry is still there under its name");
  if (setAside) {
    TAMSEL_CHECK(entries.empty(), "a file set aside still gave an entry");
    const auto aside = tamsel::platform::readFileText(folder / (name + ".bad"), tamsel::platform::file_limits::document);
    TAMSEL_CHECK(aside && *aside == bytes, "the file set aside is not the file whole");
    return 0;
  }
  if (entries.empty()) {
    TAMSEL_CHECK(name != entryName, "an entry was neither read nor set aside");
    return 0;
  }
  const auto& entry = entries.front();
  TAMSEL_CHECK(name == entryName && entry.dictation == dictation, "an entry read from another name");
  TAMSEL_CHECK(entry.app + "\n" + entry.text == bytes, "an entry read as other text than it holds");
  TAMSEL_CHECK(journal.write(entry.dictation, entry.app, entry.text), "what was read does not write");
  const auto again = journal.read();
  TAMSEL_CHECK(again.size() == 1 && again.front() == entry, "what was written reads back as another entry");
  return 0;
}
