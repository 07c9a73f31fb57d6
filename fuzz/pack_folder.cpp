// A model pack folder and its chunk store as the pack road reads them: "layout.json", "load-config.json",
// the weights' header and aligned arrays (plain or from chunks), a mod's adapter header. Input: the
// files, laid out by unpackFolder under "pack/" and the store beside it, ".chunks/". Contract: every reader gives a
// value or a described error; a layout that reads encodes to a text that decodes back equal.
#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/pack_format/mod_base.h"
#include "fuzz/support/fuzz_target.h"

namespace {

namespace engine = tamsel::engine;

template <class Value, class Error>
void checkDescribed(const std::expected<Value, Error>& result) {
  if (!result) TAMSEL_CHECK(!engine::describe(result.error()).empty(), "a refusal without a description");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto root = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, root);
  const auto dir = root / "pack";

  const auto layout = engine::ChunkedPack::layout(dir);
  TAMSEL_CHECK(layout || !layout.error().description().empty(), "a layout refusal without a description");
  if (layout && *layout) {
    const std::string text = (*layout)->encode();
    const auto again = engine::ChunkedPack::Layout::decode(text);
    TAMSEL_CHECK(again.has_value(), "an encoded layout does not decode: " + text);
    TAMSEL_CHECK(*again == **layout, "an encoded layout decodes as another: " + text);
    for (const auto& file : (*layout)->files) {
      const auto pieces = engine::ChunkedPack::pieces(file, engine::ChunkedPack::store(dir));
      TAMSEL_CHECK(pieces || !pieces.error().description().empty(), "a pieces refusal without a description");
    }
  }
  checkDescribed(engine::MLXPack::LoadConfig::read(dir));
  checkDescribed(engine::MLXPack::header(dir));
  checkDescribed(engine::ChunkedPack::loadAligned(engine::MLXPack::weightsFile, dir));
  const auto plain = engine::AlignedSafetensors::load(dir / "model.safetensors");
  TAMSEL_CHECK(plain || !plain.error().description().empty(), "an aligned refusal without a description");
  const auto base = engine::ModBase::of(dir / "adapter.safetensors");
  TAMSEL_CHECK(base || !engine::description(base.error()).empty(), "a mod base refusal without a description");
  return 0;
}
