#pragma once
// Whether the indicator draws its dark pill: "tamsel.indicator.pill" in the app-group suite when it
// holds a number (its Boolean value), else on in canary builds only. No control writes the key.
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::indicator {

inline constexpr const char* indicatorPillKey = "tamsel.indicator.pill";

// `suite` may be null (the suite could not be opened).
bool indicatorPillEnabled(const platform::UserDefaults* suite, bool isCanary);

// Whether the ring is drawn around the dictated-into field: "tamsel.indicator.fieldRing" in the
// app-group suite, off when absent or when the suite could not be opened.
inline constexpr const char* indicatorFieldRingKey = "tamsel.indicator.fieldRing";
bool indicatorFieldRingEnabled(const platform::UserDefaults* suite);

}  // namespace tamsel::app::indicator
