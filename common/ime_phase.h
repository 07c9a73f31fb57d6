#pragma once
// The phase of a route as the input method shows it: the application's socket server keeps the
// desired phase of the live route in it, the input method's bridge the phase it shows.
namespace tamsel::common {

enum class ImePhase { dictating, finalizing };

}  // namespace tamsel::common
