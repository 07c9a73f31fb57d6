#pragma once
// MLXPackStore::ensurePack: makes one model pack usable under a packs root. It resolves the pack in the
// registry, fetches its manifest and checks it against the registry's pin (on the built-in road), picks
// the variant for the runtime, and, under the install folder's lock, makes sure that every file of the
// variant lies verified there: what is known good stays, what is missing or damaged is transferred into
// ".partial", hashed and renamed into place. Files that the variant's chunk layout serves go through
// the chunk store ".chunks" beside the install folders (under its own lock, taken second): their chunks
// are fetched by content address, "layout.json" is written, and a one-chunk file is hard-linked in.
//
// Every name from a document is checked before it becomes a path: the install folder name, each
// artifact path (relative, no empty, "." or ".." piece, no NUL, no symbolic link on the way) and every
// chunk name and file path of the layout. A file at a final path is always whole: it arrives by rename
// after its digest matched, or as a link to a verified chunk; its line in ".verified" is dropped before
// it is replaced and written after. A failure keeps what was placed before it and every partial file.
//
// Progress and waiting callbacks may be called from several threads at once (background mode).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/packs/install/resumable_download.h"
#include "engine/packs/registry/pack_documents.h"
#include "engine/packs/registry/pack_registry.h"

namespace tamsel::engine::MLXPackStore {

struct Installed {
  std::filesystem::path dir;
  Pack pack;
  std::string timingHeadFile;  // the entry's timing_head, or "timing-head.safetensors"
};

// One file to transfer: what it must be, where the transfer writes it, where it goes once it matched.
struct Job {
  Artifact artifact;
  std::filesystem::path partial;
  std::filesystem::path final;
};

using ProgressCallback = std::function<void(double)>;

// `background`: all transfers at once (true) or one after another (false); absent, useBackgroundSession.
// `optional`: also the variant's optional artifacts. `waiting` is told while a transfer waits for the
// network; `progress` gets the installation's fraction, 0 to 1.
platform::async::Async<std::expected<Installed, Error>> ensurePack(Network& network, std::optional<std::string> id,
                                                                   Platform platform, std::filesystem::path root,
                                                                   Runtime runtime, std::optional<bool> background,
                                                                   bool optional, WaitingCallback waiting,
                                                                   ProgressCallback progress);
// The same installation; only its folder.
platform::async::Async<std::expected<std::filesystem::path, Error>> ensure(Network& network, std::optional<std::string> id,
                                                                           Platform platform, std::filesystem::path root,
                                                                           Runtime runtime, std::optional<bool> background,
                                                                           bool optional, WaitingCallback waiting,
                                                                           ProgressCallback progress);

// root/name when the name is a plain folder name (letters, digits, ".", "_", "-"; not "." or "..");
// registry "install_dir <name> is not a plain directory name" otherwise.
std::expected<std::filesystem::path, Error> installDirectory(std::string_view name, const std::filesystem::path& root);
// dir/path when the path stays inside dir (no leading "/", no empty, "." or ".." piece, no NUL, and no
// folder on the way that is a symbolic link); artifact "<path> escapes the pack directory" otherwise.
std::expected<std::filesystem::path, Error> destination(const Artifact& artifact, const std::filesystem::path& dir);

}  // namespace tamsel::engine::MLXPackStore
