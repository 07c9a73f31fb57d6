#pragma once
// The last steps of writeFileAtomically, for a file written whole under another name first (a
// download, a streamed encoding), so that a crash leaves the old file or the new one, never a part.
#include <expected>
#include <filesystem>

#include "platform/base/file.h"

namespace tamsel::platform {

// The hidden name beside `path` that a write goes to first: ".<name>.<random>.tmp", random so that two
// writers of one file never share it.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& path);
// Removes the temporary files that writers killed mid-write left beside `path` (the names above).
// Only where no live writer can have one: under the file's lock.
void removeTemporariesBeside(const std::filesystem::path& path);

// Whether a move may write over an entry already at the path. `exclusive` is one atomic step
// (renameat2 with RENAME_NOREPLACE): an entry there, a link too, is EEXIST and stays as it was, so a
// race between two writers cannot replace either's file.
enum class Placement { replace, exclusive };

// `temporary` fsynced, renamed over `path`, the folder fsynced. Failures name the step ("sync" the
// temporary file, "rename" the path, "sync" the folder); a failed rename leaves the temporary file.
std::expected<void, FileError> moveFileIntoPlace(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& path,
                                                 Placement placement = Placement::replace);

// Sets a file that cannot be read aside: renames `path` (a link itself, not what it names) to
// "<path>.bad", or "<path>.2.bad", "<path>.3.bad" … where that is taken, each one atomic step
// (RENAME_NOREPLACE), so that no file set aside before is overwritten. The name it now has.
std::expected<std::filesystem::path, FileError> setAsideNumbered(const std::filesystem::path& path);

}  // namespace tamsel::platform
