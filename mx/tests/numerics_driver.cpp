// Runs the operations that numerics.py asks for: reads a safetensors request whose "cases" metadata
// lists operations with their input tensors and parameters, and writes every result (or the error
// text of a case that threw) to a safetensors response.
#include <functional>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "mx/kernels/isa.h"
#include "mx/mx.h"

using namespace tamsel::mx;
using json = nlohmann::json;

namespace {

using Op = std::function<std::vector<array>(const std::vector<array>&, const json&)>;

std::vector<int> ints(const json& j) { return j.get<std::vector<int>>(); }
Shape shape_of(const json& j) { return j.get<Shape>(); }

std::optional<std::vector<int>> axes_of(const json& p) {
  if (!p.contains("axes") || p["axes"].is_null()) return std::nullopt;
  return ints(p["axes"]);
}

std::vector<int> all_axes(const array& a) {
  std::vector<int> v(a.ndim());
  for (size_t i = 0; i < v.size(); ++i) v[i] = int(i);
  return v;
}

template <typename F>
Op binary(F f) {
  return [f](const std::vector<array>& in, const json&) { return std::vector<array>{f(in[0], in[1])}; };
}
template <typename F>
Op unary(F f) {
  return [f](const std::vector<array>& in, const json&) { return std::vector<array>{f(in[0])}; };
}
template <typename F>
Op reduction(F f) {
  return [f](const std::vector<array>& in, const json& p) {
    bool keep = p.value("keepdims", false);
    auto axes = axes_of(p);
    std::vector<int> ax = axes ? *axes : all_axes(in[0]);
    return std::vector<array>{f(in[0], ax, keep)};
  };
}

std::map<std::string, Op> operations() {
  std::map<std::string, Op> ops;
  ops["add"] = binary([](auto& a, auto& b) { return add(a, b); });
  ops["subtract"] = binary([](auto& a, auto& b) { return subtract(a, b); });
  ops["multiply"] = binary([](auto& a, auto& b) { return multiply(a, b); });
  ops["divide"] = binary([](auto& a, auto& b) { return divide(a, b); });
  ops["maximum"] = binary([](auto& a, auto& b) { return maximum(a, b); });
  ops["minimum"] = binary([](auto& a, auto& b) { return minimum(a, b); });
  ops["greater"] = binary([](auto& a, auto& b) { return greater(a, b); });
  ops["equal"] = binary([](auto& a, auto& b) { return equal(a, b); });
  ops["negative"] = unary([](auto& a) { return negative(a); });
  ops["abs"] = unary([](auto& a) { return abs(a); });
  ops["square"] = unary([](auto& a) { return square(a); });
  ops["sqrt"] = unary([](auto& a) { return sqrt(a); });
  ops["rsqrt"] = unary([](auto& a) { return rsqrt(a); });
  ops["exp"] = unary([](auto& a) { return exp(a); });
  ops["log"] = unary([](auto& a) { return log(a); });
  ops["erf"] = unary([](auto& a) { return erf(a); });
  ops["sigmoid"] = unary([](auto& a) { return sigmoid(a); });
  ops["sin"] = unary([](auto& a) { return sin(a); });
  ops["cos"] = unary([](auto& a) { return cos(a); });
  ops["tanh"] = unary([](auto& a) { return tanh(a); });
  ops["where"] = [](const std::vector<array>& in, const json&) {
    return std::vector<array>{where(in[0], in[1], in[2])};
  };
  ops["astype"] = [](const std::vector<array>& in, const json& p) {
    std::string t = p["dtype"];
    static const std::map<std::string, Dtype> names = {
        {"bool", bool_},   {"uint8", uint8},     {"int8", int8},       {"int16", int16},   {"int32", int32},
        {"int64", int64},  {"float16", float16}, {"bfloat16", bfloat16}, {"float32", float32}};
    return std::vector<array>{astype(in[0], names.at(t))};
  };
  ops["sum"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return sum(a, ax, k); });
  ops["mean"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return mean(a, ax, k); });
  ops["max"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return max(a, ax, k); });
  ops["min"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return min(a, ax, k); });
  ops["prod"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return prod(a, ax, k); });
  ops["logsumexp"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return logsumexp(a, ax, k); });
  ops["norm"] = reduction([](const array& a, const std::vector<int>& ax, bool k) { return linalg::norm(a, ax, k); });
  ops["argmax"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{argmax(in[0], p["axis"].get<int>(), p.value("keepdims", false))};
  };
  ops["argmin"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{argmin(in[0], p["axis"].get<int>(), p.value("keepdims", false))};
  };
  ops["softmax"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{softmax(in[0], ints(p["axes"]), p.value("precise", false))};
  };
  ops["sort"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{sort(in[0], p["axis"].get<int>()), argsort(in[0], p["axis"].get<int>())};
  };
  ops["topk"] = [](const std::vector<array>& in, const json& p) {
    int k = p["k"], axis = p["axis"];
    return std::vector<array>{topk(in[0], k, axis), topk_indices(in[0], k, axis)};
  };
  ops["cross_entropy"] = [](const std::vector<array>& in, const json&) {
    return std::vector<array>{cross_entropy(in[0], in[1])};
  };
  ops["matmul"] = binary([](auto& a, auto& b) { return matmul(a, b); });
  ops["addmm"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{addmm(in[0], in[1], in[2], p.value("alpha", 1.0f), p.value("beta", 1.0f))};
  };
  ops["conv1d"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{conv1d(in[0], in[1], p["stride"], p["padding"], p["dilation"], p["groups"])};
  };
  ops["conv2d"] = [](const std::vector<array>& in, const json& p) {
    auto pr = [&](const char* k) { return std::pair<int, int>(p[k][0], p[k][1]); };
    return std::vector<array>{conv2d(in[0], in[1], pr("stride"), pr("padding"), pr("dilation"), p["groups"])};
  };
  ops["take"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{take(in[0], in[1], p["axis"].get<int>())};
  };
  ops["take_along_axis"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{take_along_axis(in[0], in[1], p["axis"].get<int>())};
  };
  ops["put_along_axis"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{put_along_axis(in[0], in[1], in[2], p["axis"].get<int>())};
  };
  ops["concatenate"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{concatenate(in, p["axis"].get<int>())};
  };
  ops["stack"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{stack(in, p["axis"].get<int>())};
  };
  ops["split"] = [](const std::vector<array>& in, const json& p) {
    return split(in[0], shape_of(p["indices"]), p["axis"].get<int>());
  };
  ops["slice"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{slice(in[0], shape_of(p["start"]), shape_of(p["stop"]), shape_of(p["strides"]))};
  };
  ops["slice_update"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{
        slice_update(in[0], in[1], shape_of(p["start"]), shape_of(p["stop"]), shape_of(p["strides"]))};
  };
  ops["broadcast_to"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{broadcast_to(in[0], shape_of(p["shape"]))};
  };
  ops["cumsum"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{cumsum(in[0], p["axis"].get<int>())};
  };
  ops["rms_norm"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{fast::rms_norm(in[0], in[1], p["eps"].get<float>())};
  };
  ops["layer_norm"] = [](const std::vector<array>& in, const json& p) {
    return std::vector<array>{fast::layer_norm(in[0], in[1], in[2], p["eps"].get<float>())};
  };
  ops["rope"] = [](const std::vector<array>& in, const json& p) {
    int dims = p["dims"];
    bool trad = p["traditional"];
    float base = p["base"], scale = p["scale"];
    if (in.size() > 1) return std::vector<array>{fast::rope(in[0], dims, trad, base, scale, in[1])};
    return std::vector<array>{fast::rope(in[0], dims, trad, base, scale, p["offset"].get<int>())};
  };
  ops["sdpa"] = [](const std::vector<array>& in, const json& p) {
    float scale = p["scale"];
    std::string mode = p.value("mask_mode", "");
    std::optional<array> mask;
    if (in.size() > 3) mask = in[3];
    return std::vector<array>{fast::scaled_dot_product_attention(in[0], in[1], in[2], scale, mode, mask)};
  };
  ops["quantize"] = [](const std::vector<array>& in, const json& p) {
    std::optional<array> gs;
    if (in.size() > 1) gs = in[1];
    return quantize(in[0], p["group_size"].get<int>(), p["bits"].get<int>(), p["mode"].get<std::string>(), gs);
  };
  ops["dequantize"] = [](const std::vector<array>& in, const json& p) {
    std::string mode = p["mode"];
    std::optional<array> biases, gs;
    size_t next = 2;
    if (mode == "affine") biases = in[next++];
    if (next < in.size()) gs = in[next];
    return std::vector<array>{dequantize(in[0], in[1], biases, p["group_size"].get<int>(), p["bits"].get<int>(), mode, gs)};
  };
  ops["quantized_matmul"] = [](const std::vector<array>& in, const json& p) {
    std::string mode = p["mode"];
    std::optional<array> biases, gs;
    size_t next = 3;
    if (mode == "affine") biases = in[next++];
    if (next < in.size()) gs = in[next];
    return std::vector<array>{quantized_matmul(in[0], in[1], in[2], biases, true, p["group_size"].get<int>(),
                                               p["bits"].get<int>(), mode, gs)};
  };
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mx_numerics_driver REQUEST.safetensors RESPONSE.safetensors\n";
    return 2;
  }
  auto [tensors, meta] = load_safetensors(argv[1]);
  json cases = json::parse(meta.at("cases"));
  auto ops = operations();
  std::unordered_map<std::string, array> results;
  json errors = json::object();
  for (const json& c : cases) {
    std::string id = c["id"];
    try {
      std::vector<array> in;
      const json& pre = c.value("pre", json::array());
      for (size_t i = 0; i < c["inputs"].size(); ++i) {
        array a = tensors.at(c["inputs"][i].get<std::string>());
        // Optional transposition of an input to exercise strided layouts.
        if (i < pre.size() && !pre[i].is_null()) a = transpose(a, ints(pre[i]));
        in.push_back(a);
      }
      auto it = ops.find(c["op"].get<std::string>());
      if (it == ops.end()) throw Error("unknown operation " + c["op"].get<std::string>());
      std::vector<array> out = it->second(in, c.value("params", json::object()));
      for (size_t k = 0; k < out.size(); ++k) results.emplace(id + ".out" + std::to_string(k), out[k]);
    } catch (const Error& e) {
      errors[id] = e.description();
    }
  }
  // The kernel path, for checks whose bounds depend on it.
  save_safetensors(argv[2], results,
                   {{"errors", errors.dump()}, {"kernel_path", std::string(kernels::active_path_name())}});
  return 0;
}
