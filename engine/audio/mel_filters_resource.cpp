// Writes the front end's filterbank resource (whisper_mel_filters.bin: the Slaney-scale bank of the
// 16 kHz, 400-point, 128-band preset as little-endian float32) to the path given; the build runs it.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/audio/slaney_mel_filters.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.bin\n", argv[0]);
    return 2;
  }
  const auto bank = tamsel::engine::slaneyMelFilters(16000, 400, 128);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bank.data()), static_cast<std::streamsize>(bank.size() * sizeof(float)));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  return 0;
}
