#pragma once
// The recording side of reverse-mode gradients, included by the operations that can be differentiated.
//
// value_and_grad (mx/grad/value_and_grad.h) runs a function with a tape set for the thread. An operation
// that has a gradient opens a Scope on entry; when one of its inputs depends on the differentiated
// arguments, Scope::record keeps the inputs, the output and the operation's vector-Jacobian product on
// the tape. Operations called inside a recording operation record nothing (the outer one stands for
// them). Operations without a gradient call refuse(), which raises when they are reached from a
// differentiated argument. With no tape set all of this is one thread-local test.
#include <functional>
#include <string>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx::grad {

// The cotangents of an operation's inputs from the cotangent of its output, one per input (a null array
// where nothing flows).
using Vjp = std::function<std::vector<array>(const array& cotangent, const std::vector<array>& inputs,
                                             const array& output)>;

struct Tape;
namespace detail {
extern thread_local Tape* active;
bool tracked(const Tape& tape, const array& a);
void push(Tape& tape, const char* op, std::vector<array> inputs, const array& output, Vjp vjp);
int& depth(Tape& tape);
[[noreturn]] void no_gradient(const char* op);
}  // namespace detail

class Scope {
 public:
  template <typename... A>
  Scope(const char* op, const A&... inputs) : op_(op) {
    if (!detail::active) return;
    enter();
    if (owner_ && (... || (inputs.valid() && detail::tracked(*tape_, inputs)))) inputs_ = {inputs...};
  }
  Scope(const char* op, const std::vector<array>& inputs) : op_(op) {
    if (!detail::active) return;
    enter();
    bool any = false;
    for (const array& a : inputs) any = any || (a.valid() && detail::tracked(*tape_, a));
    if (owner_ && any) inputs_ = inputs;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (tape_) --detail::depth(*tape_);
  }

  // Whether the output will be recorded (an input depends on a differentiated argument).
  bool recording() const { return !inputs_.empty(); }
  // Records `out` with its product (nothing when no input is tracked, or when out is one of the inputs).
  array record(array out, Vjp vjp) {
    if (!recording()) return out;
    for (const array& a : inputs_)
      if (a.valid() && a.id() == out.id()) return out;
    detail::push(*tape_, op_, std::move(inputs_), out, std::move(vjp));
    return out;
  }

 private:
  void enter() {
    tape_ = detail::active;
    owner_ = detail::depth(*tape_)++ == 0;
  }
  const char* op_;
  Tape* tape_ = nullptr;
  bool owner_ = false;
  std::vector<array> inputs_;
};

// Raises "[value_and_grad] No gradient for <op>." when an input depends on a differentiated argument.
template <typename... A>
void refuse(const char* op, const A&... inputs) {
  if (!detail::active || detail::depth(*detail::active) != 0) return;
  if ((... || (inputs.valid() && detail::tracked(*detail::active, inputs)))) detail::no_gradient(op);
}

inline void refuse(const std::string& op, const std::vector<array>& inputs) {
  if (!detail::active || detail::depth(*detail::active) != 0) return;
  for (const array& a : inputs)
    if (a.valid() && detail::tracked(*detail::active, a)) detail::no_gradient(op.c_str());
}

}  // namespace tamsel::mx::grad
