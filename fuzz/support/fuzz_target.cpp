#include "fuzz/support/fuzz_target.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <unistd.h>

namespace tamsel::fuzz {
namespace {

std::atomic<std::size_t> allocationLimit{defaultAllocationLimit};

[[noreturn]] void refuseAllocation(std::size_t bytes) {
  // No allocation here: the report must not recurse into operator new.
  std::fprintf(stderr, "fuzz: allocation of %zu bytes exceeds the target's limit of %zu bytes\n", bytes,
               allocationLimit.load());
  std::abort();
}

void* allocate(std::size_t bytes, std::size_t alignment) {
  if (bytes > allocationLimit.load(std::memory_order_relaxed)) refuseAllocation(bytes);
  const std::size_t size = bytes == 0 ? 1 : bytes;
  void* memory = alignment <= alignof(std::max_align_t)
                     ? std::malloc(size)
                     : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  return memory;
}

}  // namespace

void limitAllocations(std::size_t bytes) { allocationLimit.store(bytes, std::memory_order_relaxed); }

std::filesystem::path freshScratchFolder() {
  // Each process (the fuzzer forks many) takes a folder of its own under TAMSEL_FUZZ_SCRATCH, which
  // scripts/fuzz removes afterwards, else under /dev/shm or the temporary folder.
  static const std::filesystem::path folder = [] {
    const char* scratch = std::getenv("TAMSEL_FUZZ_SCRATCH");
    const std::filesystem::path shm = "/dev/shm";
    const auto base = scratch && *scratch ? std::filesystem::path(scratch)
                      : std::filesystem::is_directory(shm) ? shm
                                                           : std::filesystem::temp_directory_path();
    return base / ("tamsel-fuzz-" + std::to_string(::getpid()));
  }();
  // The corpus replays of the test suite set no TAMSEL_FUZZ_SCRATCH: the process removes its own folder.
  // Registered once `folder` is made, so that it runs before `folder` is destroyed at exit.
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void writeScratchFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  TAMSEL_CHECK(out.good(), "fuzz: cannot write the scratch file " + path.string());
}

namespace {

bool isSafeComponent(std::string_view piece) {
  if (piece.empty() || piece.size() > 80 || piece == "." || piece == "..") return false;
  for (char c : piece) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!safe) return false;
  }
  return true;
}

bool isSafeName(std::string_view name) {
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return isSafeComponent(name);
  return isSafeComponent(name.substr(0, slash)) && isSafeComponent(name.substr(slash + 1));
}

}  // namespace

std::vector<std::string> unpackFolder(std::span<const std::uint8_t> input, const std::filesystem::path& folder) {
  const std::string_view all = text(input.data(), input.size());
  std::vector<std::string> names;
  std::size_t at = all.find(entryMarker);
  while (at != std::string_view::npos) {
    const std::size_t nameStart = at + entryMarker.size();
    const std::size_t nameEnd = all.find('\n', nameStart);
    if (nameEnd == std::string_view::npos) break;
    const std::size_t next = all.find(entryMarker, nameEnd);
    const std::string_view name = all.substr(nameStart, nameEnd - nameStart);
    const std::size_t end = next == std::string_view::npos ? all.size() : next;
    // A name whose folder is already a file, or that is already a folder, is skipped.
    const auto path = folder / std::string(isSafeName(name) ? name : "");
    std::error_code error;
    if (isSafeName(name) && (std::filesystem::create_directories(path.parent_path(), error), !error) &&
        std::filesystem::is_directory(path.parent_path()) && !std::filesystem::is_directory(path)) {
      writeScratchFile(path, input.subspan(nameEnd + 1, end - nameEnd - 1));
      names.emplace_back(name);
    }
    at = next;
  }
  return names;
}

}  // namespace tamsel::fuzz

// Every allocation of the target passes the limit (the sanitizer's allocator still serves it).
void* operator new(std::size_t bytes) {
  if (void* memory = tamsel::fuzz::allocate(bytes, alignof(std::max_align_t))) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  if (void* memory = tamsel::fuzz::allocate(bytes, static_cast<std::size_t>(alignment))) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) { return operator new(bytes, alignment); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return tamsel::fuzz::allocate(bytes, alignof(std::max_align_t));
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return tamsel::fuzz::allocate(bytes, alignof(std::max_align_t));
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return tamsel::fuzz::allocate(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return tamsel::fuzz::allocate(bytes, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
