#include "ime-model/route/monotonic_submit_decision.h"

namespace tamsel::ime_model {

std::uint64_t MonotonicSubmitDecision::resolve(bool submit) {
  if (submit) return upgradeToSubmit();
  isKnown = true;
  return revision;
}

std::uint64_t MonotonicSubmitDecision::upgradeToSubmit() {
  if (!submit) {
    submit = true;
    ++revision;  // unsigned: wraps at 2^64 instead of failing
  }
  isKnown = true;
  return revision;
}

}  // namespace tamsel::ime_model
