#include "platform/os/elf_build_id.h"

#include <cstring>
#include <fstream>

#include <elf.h>

namespace tamsel::platform {
namespace {

template <class T>
bool readAt(std::ifstream& file, std::uint64_t offset, T& value) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(&value), sizeof value);
  return static_cast<bool>(file);
}

std::uint64_t aligned4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

}  // namespace

std::optional<std::vector<std::uint8_t>> elfBuildID(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file || !readAt(file, 0, header)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!readAt(file, header.e_phoff + std::uint64_t{i} * sizeof segment, segment)) return std::nullopt;
    if (segment.p_type != PT_NOTE) continue;
    // Walk the notes of the segment: header, name and description, each padded to 4 bytes.
    for (std::uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= segment.p_filesz;) {
      Elf64_Nhdr note{};
      if (!readAt(file, segment.p_offset + at, note)) return std::nullopt;
      const std::uint64_t name = segment.p_offset + at + sizeof note;
      const std::uint64_t description = name + aligned4(note.n_namesz);
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && note.n_descsz > 0 && note.n_descsz <= 64) {
        char owner[4];
        std::vector<std::uint8_t> id(note.n_descsz);
        file.seekg(static_cast<std::streamoff>(name));
        file.read(owner, 4);
        file.seekg(static_cast<std::streamoff>(description));
        file.read(reinterpret_cast<char*>(id.data()), static_cast<std::streamsize>(id.size()));
        if (file && std::memcmp(owner, "GNU", 4) == 0) return id;
      }
      at += sizeof note + aligned4(note.n_namesz) + aligned4(note.n_descsz);
    }
  }
  return std::nullopt;
}

}  // namespace tamsel::platform
