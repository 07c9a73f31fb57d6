#include "tools/engine_check/checks/forward_ablation.h"

namespace tamsel::engine {

const ForwardAblation ForwardAblation::norms{1}, ForwardAblation::qkv{2}, ForwardAblation::qkNorm{4},
    ForwardAblation::ropeQ{8}, ForwardAblation::writeKV{16}, ForwardAblation::gather{32}, ForwardAblation::ropeK{64},
    ForwardAblation::sdpa{128}, ForwardAblation::oProj{256}, ForwardAblation::mlp{512},
    ForwardAblation::maskCast{1024}, ForwardAblation::lmHead{2048}, ForwardAblation::scatterKV{4096},
    ForwardAblation::noMask{8192}, ForwardAblation::offPath{16384}, ForwardAblation::combined{32768},
    ForwardAblation::fused{65536}, ForwardAblation::verify{131072}, ForwardAblation::prod{262144},
    ForwardAblation::resNorm{524288}, ForwardAblation::ringAttention{1048576};

const std::array<std::pair<std::string_view, ForwardAblation>, 21> ForwardAblation::names{{
    {"norms", norms},         {"qkv", qkv},           {"qknorm", qkNorm},       {"ropeq", ropeQ},
    {"writekv", writeKV},     {"gather", gather},     {"ropek", ropeK},         {"sdpa", sdpa},
    {"oproj", oProj},         {"mlp", mlp},           {"maskcast", maskCast},   {"lmhead", lmHead},
    {"scatterkv", scatterKV}, {"nomask", noMask},     {"offpath", offPath},     {"combined", combined},
    {"fused", fused},         {"verify", verify},     {"prod", prod},           {"resnorm", resNorm},
    {"ringattn", ringAttention},
}};

ForwardAblation::ForwardAblation(std::initializer_list<ForwardAblation> members) {
  for (ForwardAblation member : members) insert(member);
}

std::optional<ForwardAblation> ForwardAblation::parse(std::string_view text) {
  ForwardAblation set;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) {
      bool known = false;
      for (const auto& [name, member] : names)
        if (name == piece) {
          set.insert(member);
          known = true;
        }
      if (!known) return std::nullopt;
    }
    if (comma == std::string_view::npos) return set;
    text.remove_prefix(comma + 1);
  }
}

std::string ForwardAblation::text() const {
  std::string out;
  for (const auto& [name, member] : names)
    if (contains(member)) {
      if (!out.empty()) out += ',';
      out += name;
    }
  return out;
}

}  // namespace tamsel::engine
