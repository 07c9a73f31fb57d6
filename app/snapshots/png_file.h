#pragma once
// The snapshot images' file form: PNG, written atomically so a script never reads half an image.
#include <filesystem>

class QImage;

namespace tamsel::app::snapshots {

// False when the image could not be encoded or the file not written.
bool writePNG(const QImage& image, const std::filesystem::path& file);

}  // namespace tamsel::app::snapshots
