#include "mx/fast/custom_kernel.h"

#include <map>
#include <mutex>

#include "mx/grad/tape.h"
#include "mx/ops/creation.h"

namespace tamsel::mx::fast {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, KernelFunction, std::less<>> kernels;
  std::map<std::string, uint64_t, std::less<>> calls;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

template <typename T>
T template_value(const KernelCall& c, std::string_view name, const char* kind) {
  for (auto& [n, v] : c.template_args) {
    if (n == name) {
      if (const T* p = std::get_if<T>(&v)) return *p;
      fail("[" + c.name + "] Template value " + std::string(name) + " is not " + kind + ".");
    }
  }
  fail("[" + c.name + "] Missing template value " + std::string(name) + ".");
}

}  // namespace

const array& KernelCall::input(std::string_view n) const {
  for (size_t i = 0; i < input_names.size(); ++i) {
    if (input_names[i] == n) return inputs.at(i);
  }
  fail("[" + name + "] Missing input " + std::string(n) + ".");
}

int KernelCall::template_int(std::string_view n) const { return template_value<int>(*this, n, "an integer"); }
bool KernelCall::template_bool(std::string_view n) const { return template_value<bool>(*this, n, "a bool"); }
Dtype KernelCall::template_dtype(std::string_view n) const { return template_value<Dtype>(*this, n, "a type"); }

std::vector<array> KernelCall::make_outputs() const {
  std::vector<array> out;
  for (size_t i = 0; i < output_shapes.size(); ++i) {
    out.push_back(init_value ? full(output_shapes[i], array(*init_value), output_dtypes.at(i))
                             : array::empty(output_shapes[i], output_dtypes.at(i)));
  }
  return out;
}

void register_kernel(const std::string& name, KernelFunction fn) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.kernels[name] = std::move(fn);
}

bool has_kernel(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.kernels.count(name) > 0;
}

uint64_t kernel_call_count(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.calls.find(name);
  return it == r.calls.end() ? 0 : it->second;
}

CustomKernel::CustomKernel(std::string name, std::vector<std::string> input_names,
                           std::vector<std::string> output_names, bool ensure_row_contiguous)
    : name_(std::move(name)),
      input_names_(std::move(input_names)),
      output_names_(std::move(output_names)),
      ensure_row_contiguous_(ensure_row_contiguous) {}

std::vector<array> CustomKernel::operator()(const std::vector<array>& inputs, const std::vector<Shape>& output_shapes,
                                            const std::vector<Dtype>& output_dtypes, std::tuple<int, int, int> grid,
                                            std::tuple<int, int, int> threadgroup,
                                            const std::vector<std::pair<std::string, TemplateArg>>& template_args,
                                            std::optional<float> init_value, bool, StreamOrDevice) const {
  grad::refuse("the custom kernel " + name_, inputs);
  KernelFunction fn;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.kernels.find(name_);
    if (it == r.kernels.end()) fail("[custom_kernel] No kernel is registered under the name " + name_ + ".");
    fn = it->second;
    ++r.calls[name_];
  }
  if (inputs.size() != input_names_.size()) {
    fail("[" + name_ + "] Expected " + std::to_string(input_names_.size()) + " inputs, got " +
         std::to_string(inputs.size()) + ".");
  }
  if (output_shapes.size() != output_names_.size() || output_dtypes.size() != output_names_.size()) {
    fail("[" + name_ + "] Expected " + std::to_string(output_names_.size()) + " output shapes and types.");
  }
  KernelCall call;
  call.name = name_;
  call.input_names = input_names_;
  for (const array& a : inputs) call.inputs.push_back(ensure_row_contiguous_ ? contiguous(a) : a);
  call.output_names = output_names_;
  call.output_shapes = output_shapes;
  call.output_dtypes = output_dtypes;
  call.template_args = template_args;
  call.grid = grid;
  call.threadgroup = threadgroup;
  call.init_value = init_value;
  std::vector<array> out = fn(call);
  if (out.size() != output_names_.size()) {
    fail("[" + name_ + "] The kernel returned " + std::to_string(out.size()) + " outputs, expected " +
         std::to_string(output_names_.size()) + ".");
  }
  return out;
}

CustomKernel metal_kernel(const std::string& name, const std::vector<std::string>& input_names,
                          const std::vector<std::string>& output_names, const std::string&, const std::string&,
                          bool ensure_row_contiguous, bool) {
  return CustomKernel(name, input_names, output_names, ensure_row_contiguous);
}

}  // namespace tamsel::mx::fast
