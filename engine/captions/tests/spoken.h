#pragma once
// Test support: espeak-ng speech as 16 kHz float samples, its leading and trailing silence trimmed by
// sox, so that the silences a test puts between utterances are the ones it wrote.
#include <string>
#include <vector>

#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::testing {

inline std::vector<float> spoken(const platform::testing::TempFolder& folder, const std::string& text) {
  const auto raw = folder.path() / "spoken.f32";
  platform::testing::runCommand("espeak-ng --stdout '" + text +
                                "' | sox -t wav - -r 16000 -e floating-point -b 32 -t raw '" + raw.string() +
                                "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse");
  return platform::testing::readFloats(raw);
}

}  // namespace tamsel::engine::testing
