#pragma once
// The seed of a dictation's indicator animation, so one dictation always gets the same variation:
// the 64-bit FNV-1a hash of the UTF-8 bytes of the session UUID's text form.
#include <cstdint>

#include "app/indicator/motion/fnv1a64.h"
#include "app/runtime/dictation_session.h"

namespace tamsel::app::indicator {

inline std::uint64_t seedFor(const DictationSessionID& id) { return fnv1a64(id.rawValue.uuidString()); }

}  // namespace tamsel::app::indicator
