#pragma once
// VocabularyFolderMove: the personal vocabulary ("vocabulary.json") and this machine's device id once
// sat in a "Library" folder of the app-group container; they now sit in its "vocabulary" folder.
// settle() moves what an older start left, once, before anything opens the file; it never deletes a
// file that holds words. Every reader and writer asks vocabularyFile()/deviceFile() for the place in use.
#include <filesystem>
#include <functional>
#include <string>

namespace tamsel::engine::vocabulary::VocabularyFolderMove {

using Log = std::function<void(const std::string&)>;

std::filesystem::path oldFolder(const std::filesystem::path& container);  // <container>/Library
std::filesystem::path newFolder(const std::filesystem::path& container);  // <container>/vocabulary

// The place in use: the new folder's file, or the older one's while only it exists (its move failed).
std::filesystem::path vocabularyFile(const std::filesystem::path& container);
std::filesystem::path deviceFile(const std::filesystem::path& container);

// Moves each of the two files the new folder lacks into it (made private when absent) and says so;
// a file both folders hold stays in the older one, named in a line, and the new one's is used; a move
// that fails leaves the older file in use, with the reason. The older file's lock goes with its file;
// a "Library" folder left empty is removed. Lines start "VOCAB: ".
void settle(const std::filesystem::path& container, const Log& log);

}  // namespace tamsel::engine::vocabulary::VocabularyFolderMove
