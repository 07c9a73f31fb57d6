#pragma once
// The rules for a text file Tamsel keeps for the user across starts (the Scratchpad, the texts
// awaiting delivery): it is a plain file of UTF-8 text within a size limit, or it is no file this
// program wrote, and then it is renamed "NAME.bad", so that nothing overwrites it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::app::bridge {

// The file's text; none when there is no file; an error (why it is not one of ours) when it cannot
// be read, is no plain file, is larger than `maxBytes` or is not UTF-8.
std::expected<std::optional<std::string>, std::string> readKeptText(const std::filesystem::path& path, std::size_t maxBytes);

// Renames the file "NAME.bad" ("NAME.2.bad" and on when that is taken); answers what became of it, for the log ("set aside as …", or why not).
std::string setKeptFileAside(const std::filesystem::path& path);

}  // namespace tamsel::app::bridge
