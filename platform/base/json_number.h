#pragma once
// Numbers as every JSON writer here writes them: a whole value below 2^53 in magnitude is an integer
// ("17", not "17.0"); a float keeps its own shortest digits ("0.1", not the double's
// 0.10000000149011612). Non-finite values stay floating point, so that the writers refuse them.
#include <nlohmann/json_fwd.hpp>

namespace tamsel::platform {

nlohmann::json jsonNumber(double value);
nlohmann::json jsonNumber(float value);

}  // namespace tamsel::platform
