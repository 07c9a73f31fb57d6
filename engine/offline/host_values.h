#pragma once
// An array's elements copied out to the host, flattened in row-major order.
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

template <class T>
std::vector<T> hostValues(const mx::array& a) {
  const mx::array flat = mx::contiguous(mx::reshape(a, {-1}));
  const T* data = flat.data<T>();
  return std::vector<T>(data, data + flat.size());
}

}  // namespace tamsel::engine
