#pragma once
// A decoded picture as the video renderer takes it: one of three pixel layouts in one block of
// bytes with its planes, and the colour names of the frame (FFmpeg's, as the picture shows them).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "player/playback/media_time.h"

namespace tamsel::player {

// Leaves the elements a resize adds unset: the scaler writes every byte of a picture, so zeroing them
// first would be one more pass over each frame's megabytes for nothing.
template <class T>
struct UnsetOnResize : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UnsetOnResize<U>;
  };
  UnsetOnResize() = default;
  template <class U>
  UnsetOnResize(const UnsetOnResize<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
};

struct PixelBuffer {
  // 8-bit bi-planar 4:2:0 video range ('420v'), its 10-bit form in 16-bit words ('x420'), 32-bit BGRA.
  enum class Format { nv12, p010, bgra };
  Format format = Format::bgra;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t, UnsetOnResize<std::uint8_t>> bytes{};
  std::array<std::size_t, 4> planeOffset{};
  std::array<int, 4> bytesPerRow{};  // 0 past the last plane
  std::optional<std::string> colorPrimaries{};
  std::optional<std::string> transferFunction{};
  std::optional<std::string> yCbCrMatrix{};
};

// The four-character pixel format type of a layout: "420v", "x420", "BGRA".
const char* pixelFormatType(PixelBuffer::Format format);

struct VideoFrame {
  std::shared_ptr<const PixelBuffer> pixels;
  std::optional<MediaTime> pts{};
  std::optional<MediaTime> duration{};
};

}  // namespace tamsel::player
