#pragma once
// Reviewed reference images: each view's snapshot is compared with the PNG of the same suite and name
// under the checkout's snapshots/ folder, so that a visual change shows in review as a changed image.
// The comparison forgives anti-aliasing: a pixel counts as changed only where it lies outside the
// range of the reference's 3×3 neighbourhood around it (give or take `changedChannelLevel`, and
// the other way round), and the snapshot fails when more than `changedPixelsAllowed` do. A failure writes NAME.actual.png and
// NAME.diff.png (the reference faded, changed pixels red) beside the reference.
// TAMSEL_SNAPSHOT_UPDATE=1 (scripts/snapshots --update) writes the snapshot as the new reference
// where none is or where it changed beyond the tolerance, and leaves the others byte for byte.
// Only the offscreen platform's drawing is compared; on another (the Xvfb lane) the check is skipped,
// and so it is for the snapshots snapshots/unstable_snapshots.txt names (lines "suite/name reason",
// "suite/*" for a whole suite).
#include <filesystem>
#include <optional>
#include <string>

#include <QImage>

namespace tamsel::platform::ui::testing {

inline constexpr int changedChannelLevel = 64;    // of 255: weaker changes are anti-aliasing or blending
inline constexpr long changedPixelsAllowed = 12;  // a few stray pixels; one changed glyph is more
// References are kept at most this many pixels on their longer side (the repository holds them all):
// a snapshot is scaled down the same way before it is compared.
inline constexpr int referenceSide = 480;

// The snapshot as its reference keeps it: scaled down to referenceSide, without alpha when opaque.
QImage referenceForm(const QImage& snapshot);

// <checkout>/snapshots/<suite>/<name>.png
std::filesystem::path referenceFile(const std::string& suite, const std::string& name);

// The changed pixels of `actual` against `reference` by the rule above, none when the sizes differ.
std::optional<long> changedPixels(const QImage& actual, const QImage& reference, QImage* difference = nullptr);

// Records a failure of the running test when `actual` does not match its reference (or none exists),
// or rewrites the reference in update mode.
void expectMatchesReference(const QImage& snapshot, const std::string& suite, const std::string& name);

}  // namespace tamsel::platform::ui::testing
