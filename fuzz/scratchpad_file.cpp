// The Scratchpad's file as the next start reads it. Contract: any bytes give UTF-8 text of at most
// the file's limit, the bytes themselves when they are such text; any other file is set aside whole
// and the Scratchpad starts empty; what was read saves and reads back the same.
#include "app/state/scratchpad_file.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/base/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  using tamsel::app::ScratchpadFile;
  const auto path = tamsel::fuzz::freshScratchFolder() / ScratchpadFile::fileName;
  tamsel::fuzz::writeScratchFile(path, {data, size});
  bool setAside = false;
  const ScratchpadFile file(path, [&](std::string_view line) { setAside = line.find("set aside as") != std::string_view::npos; });
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = file.read();
  if (setAside) {
    TAMSEL_CHECK(text.empty(), "a file set aside still gave text");
    const auto aside = tamsel::platform::readFileText(path.string() + ".bad", tamsel::platform::file_limits::document);
    TAMSEL_CHECK(aside && *aside == bytes, "the file set aside is not the file whole");
  } else {
    TAMSEL_CHECK(text == bytes, "a file read as other text than it holds");
  }
  TAMSEL_CHECK(file.save(text), "what was read does not save");
  TAMSEL_CHECK(file.read() == text, "what was saved reads back as other text");
  return 0;
}
