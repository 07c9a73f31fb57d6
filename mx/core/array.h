#pragma once
// mx::array: a shaped, typed view over a shared buffer, the value every mx operation takes and returns.
//
// Copies of an array are cheap and share one node: they have the same id() (caches key on it) and the
// same contents. Operations never change their inputs; they return new arrays. Views (reshape of a
// contiguous array, transpose, slices, broadcasts) share the buffer of their source. The one way to
// write into an array is assign()/the in-place updates, which copy the buffer first when anything else
// still sees it (copy on write), so a write never shows through another array.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mx/core/dtype.h"
#include "mx/core/error.h"

namespace tamsel::mx {

using Shape = std::vector<int32_t>;
using Strides = std::vector<int64_t>;

// Devices and streams exist so that code written for mlx compiles; everything runs on the CPU, eagerly.
struct Device {
  enum class DeviceType { cpu, gpu };
  static constexpr DeviceType cpu = DeviceType::cpu;
  static constexpr DeviceType gpu = DeviceType::gpu;
  DeviceType type = DeviceType::cpu;
  int index = 0;
  constexpr Device() = default;
  constexpr Device(DeviceType t, int i = 0) : type(t), index(i) {}  // NOLINT
};
struct Stream {
  int index = 0;
  Device device{};
};
using StreamOrDevice = std::variant<std::monostate, Stream, Device>;
inline Stream default_stream(Device d = {}) { return Stream{0, d}; }
inline Device default_device() { return Device{}; }

namespace detail {
// One block of element storage. Memory from the mx allocator goes back to it; foreign memory (an mmap)
// is released by its deleter when the last array over it is gone.
struct Data {
  void* ptr = nullptr;
  size_t nbytes = 0;
  std::function<void(void*)> deleter;  // empty: memory of the mx allocator
  Data(void* p, size_t n, std::function<void(void*)> d) : ptr(p), nbytes(n), deleter(std::move(d)) {}
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  ~Data();
};
}  // namespace detail

class array {
 public:
  struct Flags {
    bool contiguous = true;      // the elements fill [data, data + size) in some axis order
    bool row_contiguous = true;  // C order
    bool col_contiguous = true;  // Fortran order
  };

  // A null array (no shape, no data): only assignment, valid() and id() may be used on it. Exists so that
  // structs can hold arrays that are set later.
  array() = default;

  template <typename T>
  explicit array(T value, Dtype dtype = dtype_of<T>) : array(Shape{}, dtype) {
    fill_from(&value, dtype_of<T>);
  }
  template <typename T>
  array(std::initializer_list<T> values, Dtype dtype = dtype_of<T>)
      : array(values.begin(), Shape{static_cast<int32_t>(values.size())}, dtype) {}
  template <typename T>
  array(std::initializer_list<T> values, const Shape& shape, Dtype dtype = dtype_of<T>)
      : array(values.begin(), shape, dtype) {
    if (values.size() != size()) fail("[array] Data size and provided shape mismatch.");
  }
  // Copies size() values from an iterator, converting them to dtype.
  template <typename It>
  array(It begin, const Shape& shape, Dtype dtype = dtype_of<typename std::iterator_traits<It>::value_type>)
      : array(shape, dtype) {
    using V = typename std::iterator_traits<It>::value_type;
    std::vector<V> values(begin, std::next(begin, static_cast<std::ptrdiff_t>(size())));
    fill_from(values.data(), dtype_of<V>);
  }
  // Zero-copy: an array over memory the caller owns; deleter runs when the last array over it is gone.
  array(void* data, const Shape& shape, Dtype dtype, std::function<void(void*)> deleter);

  // An uninitialised row-contiguous array (kernels fill it).
  static array empty(const Shape& shape, Dtype dtype) { return array(shape, dtype); }

  bool valid() const { return node_ != nullptr; }
  const Shape& shape() const { return node().shape; }
  int32_t shape(int dim) const;
  const Strides& strides() const { return node().strides; }
  int64_t strides(int dim) const;
  size_t ndim() const { return node().shape.size(); }
  size_t size() const { return node().size; }
  size_t itemsize() const { return node().dtype.size(); }
  size_t nbytes() const { return size() * itemsize(); }
  Dtype dtype() const { return node().dtype; }
  Flags flags() const { return node().flags; }
  // Elements spanned by the buffer region of a contiguous array (size() for row- or column-contiguous).
  size_t data_size() const { return node().data_size; }
  // Identity of the node: equal for copies of one array, different for any two results of operations.
  std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(node_.get()); }

  // The first element of the view; walk it with strides() unless flags().row_contiguous.
  template <typename T>
  T* data() {
    return reinterpret_cast<T*>(raw_data());
  }
  template <typename T>
  const T* data() const {
    return reinterpret_cast<const T*>(raw_data());
  }
  void* raw_data() const;
  // The one element of a size-1 array, converted to T.
  template <typename T>
  T item() const;
  // All elements in row-major order, converted to T.
  template <typename T>
  std::vector<T> to_vector() const;

  // Evaluation is eager: these exist so that code written for lazy evaluation compiles.
  void eval() const {}
  bool is_available() const { return true; }

  // Whether this array's buffer is seen by no other array (a write into it could show nowhere else).
  bool buffer_unique() const;
  // Makes this array row-contiguous with a buffer of its own, copying when another array shares it.
  // Called before writing in place; the id changes only when the node was shared.
  void detach();

  // Internal: a view of `base` with another geometry over the same buffer. offset counts elements of
  // dtype from the start of the buffer.
  static array view(const array& base, const Shape& shape, const Strides& strides, int64_t offset,
                    Dtype dtype);
  static array view(const array& base, const Shape& shape, const Strides& strides, int64_t offset) {
    return view(base, shape, strides, offset, base.dtype());
  }
  int64_t offset() const { return node().offset; }
  const std::shared_ptr<detail::Data>& buffer() const { return node().data; }

  template <typename... I>
  array operator[](I&&... indices) const;

 private:
  struct Node {
    Shape shape;
    Strides strides;
    Dtype dtype = float32;
    size_t size = 0;
    size_t data_size = 0;
    std::shared_ptr<detail::Data> data;
    int64_t offset = 0;  // in elements of dtype
    Flags flags;
  };
  const Node& node() const {
    if (!node_) fail("[array] Use of a null array.");
    return *node_;
  }
  Node& node() {
    if (!node_) fail("[array] Use of a null array.");
    return *node_;
  }
  array(const Shape& shape, Dtype dtype);
  void fill_from(const void* values, Dtype from);
  static Flags compute_flags(const Shape& shape, const Strides& strides, size_t* data_size);

  std::shared_ptr<Node> node_;
};

// Row-major strides (in elements) of a shape.
Strides row_strides(const Shape& shape);
// Product of the dimensions; throws when it does not fit.
size_t shape_size(const Shape& shape);
std::string shape_text(const Shape& shape);

namespace detail {
// Converts `count` values of type `from` at src into type `to` at dst (both dense).
void convert(const void* src, Dtype from, void* dst, Dtype to, size_t count);
}  // namespace detail

template <typename T>
T array::item() const {
  if (size() != 1) fail("[item] Only size-1 arrays can be converted to scalars.");
  T out;
  detail::convert(raw_data(), dtype(), &out, dtype_of<T>, 1);
  return out;
}

std::vector<uint8_t> contiguous_bytes(const array& a);

template <typename T>
std::vector<T> array::to_vector() const {
  std::vector<uint8_t> bytes = contiguous_bytes(*this);
  std::vector<T> out(size());
  detail::convert(bytes.data(), dtype(), out.data(), dtype_of<T>, size());
  return out;
}

// Indices for operator[] and assign(): an integer drops its axis, a Slice keeps it, an Ellipsis stands for
// the axes not named, NewAxis inserts an axis of size 1, and an array of indices gathers along its axis.
struct Slice {
  std::optional<int64_t> start;
  std::optional<int64_t> stop;
  int64_t step = 1;
  Slice() = default;
  Slice(std::optional<int64_t> start_, std::optional<int64_t> stop_, int64_t step_ = 1)
      : start(start_), stop(stop_), step(step_) {}
};
struct Ellipsis {};
struct NewAxis {};
inline constexpr Ellipsis ellipsis{};
inline constexpr NewAxis newaxis{};
// The whole axis (Python's ":").
inline const Slice colon{};
// [start, stop) with an optional step; negative values count from the end, as in Python.
inline Slice range(int64_t start, int64_t stop, int64_t step = 1) { return Slice(start, stop, step); }
inline Slice from(int64_t start) { return Slice(start, std::nullopt); }
inline Slice upto(int64_t stop) { return Slice(std::nullopt, stop); }

using Index = std::variant<int64_t, Slice, Ellipsis, NewAxis, array>;
// a[indices…]: basic slicing gives a view; an array index gathers (a copy).
array index(const array& a, const std::vector<Index>& indices);
// a[indices…] = value (value broadcast to the selection), in place with copy on write.
void assign(array& a, const std::vector<Index>& indices, const array& value);

namespace detail {
template <typename I>
Index to_index(I&& i) {
  using D = std::decay_t<I>;
  if constexpr (std::is_integral_v<D>) {
    return Index(static_cast<int64_t>(i));
  } else {
    return Index(std::forward<I>(i));
  }
}
}  // namespace detail

template <typename... I>
array array::operator[](I&&... indices) const {
  return index(*this, std::vector<Index>{detail::to_index(std::forward<I>(indices))...});
}

}  // namespace tamsel::mx
