#include "mx/core/array.h"

#include <cstring>
#include <limits>
#include <sstream>

#include "mx/core/allocator.h"
#include "mx/core/convert.h"
#include "mx/core/strided.h"

namespace tamsel::mx {

namespace detail {

Data::~Data() {
  if (deleter) {
    deleter(ptr);
  } else {
    allocator::free(ptr, nbytes);
  }
}

void convert(const void* src, Dtype from, void* dst, Dtype to, size_t count) {
  dispatch_all_types(from, [&]<typename F>() {
    dispatch_all_types(to, [&]<typename T>() {
      convert_run(static_cast<const F*>(src), 1, static_cast<T*>(dst), 1, static_cast<int64_t>(count));
    });
  });
}

}  // namespace detail

Strides row_strides(const Shape& shape) {
  Strides s(shape.size());
  int64_t acc = 1;
  for (int d = static_cast<int>(shape.size()) - 1; d >= 0; --d) {
    s[d] = acc;
    acc *= shape[d];
  }
  return s;
}

size_t shape_size(const Shape& shape) {
  size_t n = 1;
  for (int32_t d : shape) {
    if (d < 0) fail("[array] Negative dimension in shape " + shape_text(shape) + ".");
    if (__builtin_mul_overflow(n, size_t(d), &n)) fail("[array] Shape " + shape_text(shape) + " is too large.");
  }
  return n;
}

std::string shape_text(const Shape& shape) {
  std::ostringstream o;
  o << "(";
  for (size_t i = 0; i < shape.size(); ++i) o << (i ? "," : "") << shape[i];
  o << ")";
  return o.str();
}

array::Flags array::compute_flags(const Shape& shape, const Strides& strides, size_t* data_size) {
  Flags f;
  size_t size = 1;
  for (int32_t d : shape) size *= size_t(d);
  int64_t acc = 1;
  f.row_contiguous = true;
  for (int d = static_cast<int>(shape.size()) - 1; d >= 0; --d) {
    if (shape[d] == 1) continue;
    if (strides[d] != acc) f.row_contiguous = false;
    acc *= shape[d];
  }
  acc = 1;
  f.col_contiguous = true;
  for (size_t d = 0; d < shape.size(); ++d) {
    if (shape[d] == 1) continue;
    if (strides[d] != acc) f.col_contiguous = false;
    acc *= shape[d];
  }
  f.contiguous = f.row_contiguous || f.col_contiguous;
  *data_size = f.contiguous ? size : 0;
  return f;
}

array::array(const Shape& shape, Dtype dtype) : node_(std::make_shared<Node>()) {
  if (dtype == complex64) fail("[array] complex64 arrays are not supported.");
  Node& n = *node_;
  n.shape = shape;
  n.size = shape_size(shape);
  n.strides = row_strides(shape);
  n.dtype = dtype;
  size_t bytes = n.size * size_t(dtype.size());
  n.data = std::make_shared<detail::Data>(allocator::malloc(bytes), bytes, nullptr);
  n.data_size = n.size;
}

array::array(void* data, const Shape& shape, Dtype dtype, std::function<void(void*)> deleter)
    : node_(std::make_shared<Node>()) {
  if (dtype == complex64) fail("[array] complex64 arrays are not supported.");
  if (!deleter) deleter = [](void*) {};
  Node& n = *node_;
  n.shape = shape;
  n.size = shape_size(shape);
  n.strides = row_strides(shape);
  n.dtype = dtype;
  n.data = std::make_shared<detail::Data>(data, n.size * size_t(dtype.size()), std::move(deleter));
  n.data_size = n.size;
}

array array::view(const array& base, const Shape& shape, const Strides& strides, int64_t offset, Dtype dtype) {
  array out;
  out.node_ = std::make_shared<Node>();
  Node& n = *out.node_;
  n.shape = shape;
  n.strides = strides;
  n.size = shape_size(shape);
  n.dtype = dtype;
  n.data = base.node().data;
  n.offset = offset;
  n.flags = compute_flags(shape, strides, &n.data_size);
  return out;
}

int32_t array::shape(int dim) const {
  int nd = static_cast<int>(ndim());
  if (dim < -nd || dim >= nd) fail("[array::shape] Axis " + std::to_string(dim) + " is out of bounds.");
  return node().shape[dim < 0 ? dim + nd : dim];
}

int64_t array::strides(int dim) const {
  int nd = static_cast<int>(ndim());
  if (dim < -nd || dim >= nd) fail("[array::strides] Axis " + std::to_string(dim) + " is out of bounds.");
  return node().strides[dim < 0 ? dim + nd : dim];
}

void* array::raw_data() const {
  const Node& n = node();
  return static_cast<char*>(n.data->ptr) + n.offset * n.dtype.size();
}

void array::fill_from(const void* values, Dtype from) { detail::convert(values, from, raw_data(), dtype(), size()); }

bool array::buffer_unique() const {
  const Node& n = node();
  return !n.data->deleter && n.data.use_count() == 1;
}

void array::detach() {
  const Node& n = node();
  bool dense = n.flags.row_contiguous && n.offset == 0 && n.data->nbytes == nbytes();
  if (node_.use_count() == 1 && dense && buffer_unique()) return;
  array fresh = array::empty(n.shape, n.dtype);
  // Copy through the strided walker (same dtype).
  auto layout = detail::collapse<2>(n.shape, {&n.strides, &fresh.node().strides});
  dispatch_all_types(n.dtype, [&]<typename T>() {
    const T* src = data<T>();
    T* dst = fresh.data<T>();
    detail::for_each_run(layout, [&](const std::array<int64_t, 2>& off, int64_t len, const std::array<int64_t, 2>& st) {
      detail::convert_run(src + off[0], st[0], dst + off[1], st[1], len);
    });
  });
  node_ = fresh.node_;
}

std::vector<uint8_t> contiguous_bytes(const array& a) {
  std::vector<uint8_t> out(a.nbytes());
  if (a.size() == 0) return out;
  Strides dst = row_strides(a.shape());
  auto layout = detail::collapse<2>(a.shape(), {&a.strides(), &dst});
  dispatch_all_types(a.dtype(), [&]<typename T>() {
    const T* src = a.data<T>();
    T* d = reinterpret_cast<T*>(out.data());
    detail::for_each_run(layout, [&](const std::array<int64_t, 2>& off, int64_t len, const std::array<int64_t, 2>& st) {
      detail::convert_run(src + off[0], st[0], d + off[1], st[1], len);
    });
  });
  return out;
}

}  // namespace tamsel::mx
