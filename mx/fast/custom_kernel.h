#pragma once
// Custom kernels by name: where mlx compiles a Metal kernel from source, mx calls the C++ function
// registered under the kernel's name (the engine's "tamsel_…" kernels register themselves here). A call
// carries what an mlx custom-kernel call carries: the named inputs (often "params" int32 and "fparams"
// float32, sometimes "dims" or "mr"), template values, output shapes and types, and the launch grid,
// which a C++ kernel may ignore.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx::fast {

using TemplateArg = std::variant<int, bool, Dtype>;

struct KernelCall {
  std::string name;
  std::vector<std::string> input_names;
  std::vector<array> inputs;  // row-contiguous when the kernel asked for it
  std::vector<std::string> output_names;
  std::vector<Shape> output_shapes;
  std::vector<Dtype> output_dtypes;
  std::vector<std::pair<std::string, TemplateArg>> template_args;
  std::tuple<int, int, int> grid{1, 1, 1};
  std::tuple<int, int, int> threadgroup{1, 1, 1};
  std::optional<float> init_value;

  // The input of that name; an Error names the kernel and the missing input.
  const array& input(std::string_view name) const;
  int template_int(std::string_view name) const;
  bool template_bool(std::string_view name) const;
  Dtype template_dtype(std::string_view name) const;
  // Fresh outputs of the requested shapes and types, filled with init_value when it is set.
  std::vector<array> make_outputs() const;
};

using KernelFunction = std::function<std::vector<array>(const KernelCall&)>;

// Registers (or replaces) the function behind a kernel name. Thread-safe.
void register_kernel(const std::string& name, KernelFunction fn);
bool has_kernel(const std::string& name);
// How many calls kernels of this name have had in this process: lets a caller see which path a
// computation took without timing it. Thread-safe.
uint64_t kernel_call_count(const std::string& name);

// The object mlx's metal_kernel returns: made once, called with inputs, output shapes and types, grid,
// threadgroup and template values. Calling a name nobody registered is an Error.
class CustomKernel {
 public:
  CustomKernel(std::string name, std::vector<std::string> input_names, std::vector<std::string> output_names,
               bool ensure_row_contiguous);
  std::vector<array> operator()(const std::vector<array>& inputs, const std::vector<Shape>& output_shapes,
                                const std::vector<Dtype>& output_dtypes, std::tuple<int, int, int> grid,
                                std::tuple<int, int, int> threadgroup,
                                const std::vector<std::pair<std::string, TemplateArg>>& template_args = {},
                                std::optional<float> init_value = std::nullopt, bool verbose = false,
                                StreamOrDevice s = {}) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  bool ensure_row_contiguous_;
};

// mlx's constructor of a custom kernel; source and header are kept for fidelity and unused.
CustomKernel metal_kernel(const std::string& name, const std::vector<std::string>& input_names,
                          const std::vector<std::string>& output_names, const std::string& source = "",
                          const std::string& header = "", bool ensure_row_contiguous = true,
                          bool atomic_outputs = false);

}  // namespace tamsel::mx::fast
