#pragma once
// A PNG's signature and size read from the file's own header by python3, outside Qt's decoder:
// "True W H\n" for a PNG of W × H pixels.
#include <filesystem>
#include <string>

#include "platform/testing/run_command.h"

namespace tamsel::app::snapshots {

inline std::string pngHeaderSize(const std::filesystem::path& file) {
  return platform::testing::commandOutput(
      "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(24); "
      "print(d[:8]==b'\\x89PNG\\r\\n\\x1a\\n', *struct.unpack('>II', d[16:24]))\" '" + file.string() + "'");
}

}  // namespace tamsel::app::snapshots
