#pragma once
// What a screen says in words: every text of a widget tree that a user reads or hears (labels,
// buttons, text fields and their placeholders, menus' items, tool tips, accessible names and
// descriptions, window titles), and the words among them that speak of another operating system.
// The tour's text walk reads each screen with it.
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tamsel::app::snapshots {

// The non-empty texts of `root` and every widget under it, in tree order.
std::vector<std::string> screenTexts(const QWidget& root);

// The words of `text` that name macOS or its parts: "Mac", "macOS", "Finder", "Dock" and a laptop's
// "fn" (not a PC keyboard's key) as whole words, "TIS" at a word's start, and the Command and Option
// symbols "⌘", "⌥", "Option key" and the voice clone's product name anywhere. Ordinary words that
// contain them ("machine", "docked", "fnmatch") do not count.
std::vector<std::string> foreignSystemWords(std::string_view text);

}  // namespace tamsel::app::snapshots
