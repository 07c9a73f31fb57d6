#include <unordered_map>
#include <unordered_set>

#include "mx/grad/tape.h"
#include "mx/grad/value_and_grad.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"

namespace tamsel::mx {

namespace grad {

struct Record {
  const char* op;
  std::vector<array> inputs;
  array output;
  Vjp vjp;
};

struct Tape {
  std::unordered_set<std::uintptr_t> tracked;
  std::vector<Record> records;  // in the order the operations ran
  int depth = 0;
};

namespace detail {

thread_local Tape* active = nullptr;

bool tracked(const Tape& tape, const array& a) { return tape.tracked.contains(a.id()); }

void push(Tape& tape, const char* op, std::vector<array> inputs, const array& output, Vjp vjp) {
  tape.tracked.insert(output.id());
  tape.records.push_back({op, std::move(inputs), output, std::move(vjp)});
}

int& depth(Tape& tape) { return tape.depth; }

void no_gradient(const char* op) { fail(std::string("[value_and_grad] No gradient for ") + op + "."); }

}  // namespace detail

namespace {

// Sets the thread's tape for one run of the function.
class Active {
 public:
  explicit Active(Tape& tape) {
    if (detail::active) fail("[value_and_grad] Gradients of gradients are not supported.");
    detail::active = &tape;
  }
  ~Active() { detail::active = nullptr; }
  Active(const Active&) = delete;
  Active& operator=(const Active&) = delete;
};

// Runs the tape backwards from a scalar output; returns the cotangent of each node reached.
std::unordered_map<std::uintptr_t, array> backward(const Tape& tape, const array& out) {
  std::unordered_map<std::uintptr_t, array> cot;
  cot.emplace(out.id(), ones(out.shape(), out.dtype()));
  for (auto r = tape.records.rbegin(); r != tape.records.rend(); ++r) {
    auto found = cot.find(r->output.id());
    if (found == cot.end()) continue;
    std::vector<array> grads = r->vjp(found->second, r->inputs, r->output);
    for (size_t i = 0; i < r->inputs.size() && i < grads.size(); ++i) {
      const array& in = r->inputs[i];
      if (!grads[i].valid() || !in.valid() || !tape.tracked.contains(in.id())) continue;
      if (grads[i].shape() != in.shape()) {
        fail(std::string("[value_and_grad] The gradient of ") + r->op + " has shape " + shape_text(grads[i].shape()) +
             " for an input of shape " + shape_text(in.shape()) + ".");
      }
      array g = astype(grads[i], in.dtype());
      auto [at, fresh] = cot.emplace(in.id(), g);
      if (!fresh) at->second = add(at->second, g);
    }
  }
  return cot;
}

}  // namespace

}  // namespace grad

ValueAndGradFn value_and_grad(std::function<array(const std::vector<array>&)> fun, std::vector<int> argnums) {
  return [fun = std::move(fun), argnums = std::move(argnums)](const std::vector<array>& args) {
    grad::Tape tape;
    std::vector<array> inputs = args;
    for (int i : argnums) {
      if (i < 0 || i >= static_cast<int>(args.size())) {
        fail("[value_and_grad] Argument " + std::to_string(i) + " of " + std::to_string(args.size()) + " is differentiated.");
      }
      // A node of its own, so that other arrays sharing the argument's node stay constants.
      inputs[i] = array::view(args[i], args[i].shape(), args[i].strides(), args[i].offset());
      tape.tracked.insert(inputs[i].id());
    }
    array value;
    {
      grad::Active on(tape);
      value = fun(inputs);
    }
    if (value.size() != 1) {
      fail("[value_and_grad] The function must return a scalar, got shape " + shape_text(value.shape()) + ".");
    }
    auto cot = grad::backward(tape, value);
    std::vector<array> grads;
    for (int i : argnums) {
      auto found = cot.find(inputs[i].id());
      grads.push_back(found != cot.end() ? found->second : zeros(args[i].shape(), args[i].dtype()));
    }
    return std::pair{value, grads};
  };
}

std::function<std::pair<array, array>(const array&)> value_and_grad(std::function<array(const array&)> fun) {
  ValueAndGradFn both = value_and_grad(
      [fun = std::move(fun)](const std::vector<array>& args) { return fun(args[0]); }, std::vector<int>{0});
  return [both](const array& x) {
    auto [value, grads] = both({x});
    return std::pair{value, grads[0]};
  };
}

}  // namespace tamsel::mx
