#pragma once
// ChosenLanguages: the recognition languages the user chose ("languages.selected" in the app-group
// suite, language names such as "English"), and their first value, seeded from the system's preferred
// languages. Here rather than in common/ because seeding matches the recogniser's languages.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/user_defaults.h"

namespace tamsel::engine::adapter::ChosenLanguages {

inline constexpr std::string_view key = "languages.selected";

// The strings stored under `key`, empty ones removed; empty when nothing (or no list of strings) is stored.
std::vector<std::string> load(const platform::UserDefaults* defaults, std::string_view key = ChosenLanguages::key);

// The recognition languages the identifiers' language codes name, in first-seen order without repeats,
// unmatched ones dropped, each as its display name ("English"). Pure.
std::vector<std::string> seeded(std::span<const std::string> preferred);

// The system's preferred languages: LANGUAGE (colon-separated), else the first of LC_ALL, LC_MESSAGES and
// LANG that is set, each entry cut before "_" or "." ("C" and "POSIX" dropped). `environment` reads a
// variable (none: unset).
std::vector<std::string> systemPreferred(
    const std::function<std::optional<std::string>(const char*)>& environment);
std::vector<std::string> systemPreferred();

// When `defaults` holds nothing under `key`: stores seeded(preferred) there and answers the log line
// "LANGUAGE: chosen languages seeded from the system (<preferred>): <seeded>" (or "none the model knows,
// so no language is named to it"). Nothing without a suite or when a value is stored.
std::optional<std::string> seedIfUnset(platform::UserDefaults* defaults, std::span<const std::string> preferred);

}  // namespace tamsel::engine::adapter::ChosenLanguages
