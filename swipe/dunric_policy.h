#pragma once
// When the classifier path may run: the host's selection names it, the keyboard is in portrait,
// and the first of the three language weights leads the others.
#include <optional>
#include <span>
#include <string_view>

namespace tamsel::swipe::DunricPolicy {

// "dunric" exactly, white space and line breaks around it aside.
bool selected(std::optional<std::string_view> selection);
bool supports(bool landscape, std::span<const float> languages);

}  // namespace tamsel::swipe::DunricPolicy
