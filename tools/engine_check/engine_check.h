#pragma once
// tamsel-engine-check: the developer tool over the engine's golden-vector checks, the decoder forward
// benchmark, the Vortel checks and reference scoring.
//
//   tamsel-engine-check golden record --pack DIR --wav FILE --out DIR [--language NAME]
//   tamsel-engine-check golden export --pack DIR --out DIR
//   tamsel-engine-check golden verify --pack DIR --captures DIR
//   tamsel-engine-check golden trace  --pack DIR --capture FILE --out FILE
//   tamsel-engine-check golden mlp    --pack DIR --trace FILE --layers 0,3 --out FILE
//   tamsel-engine-check golden rope   --pack DIR --out FILE
//   tamsel-engine-check forward       --pack DIR [--ablate mlp,sdpa] [--rows 1] [--text-kept 30] [--iters 20]
//                                     [--warmup 3]
//   tamsel-engine-check vortel fixtures --fixtures FILE --report FILE [--pack DIR]
//   tamsel-engine-check vortel pack     --pack DIR [--matmul yes] [--gemv yes] [--hardware-round yes|no]
//   tamsel-engine-check vortel load     --pack DIR
//   tamsel-engine-check vortel projections --pack DIR --layers 0,3
//   tamsel-engine-check vortel bench|breakdown --pack DIR [--execution expanded|packed|affine] [--rows 1,4,19]
//                                     [--iters 20]
//   tamsel-engine-check vortel kernels|chain|routing --pack DIR [--rows 1,4,19] [--iters 20] [--chain 8]
//                                     [--gemv-limits 2,4,6,8] [--tile-rows auto,32,64]
//   tamsel-engine-check vortel probe transcribe --pack DIR --wav FILE… [--execution E]
//   tamsel-engine-check vortel probe header --pack DIR --wav FILE… --language English
//   tamsel-engine-check vortel probe next   --pack DIR --wav FILE --language English --prefix TEXT… [--watch WORD…]
//                                     [--execution E]
//   tamsel-engine-check vortel probe pulse  --pack DIR --wav FILE --prefix TEXT… [--language NAME…]
//                                     [--history-wav FILE] [--history-text TEXT] [--script-bias yes|no] [--execution E]
//   (an option marked … may be given more than once)
//   tamsel-engine-check refscore      --pack DIR --wav FILE --reference TEXT [--target TEXT] [--language NAME]
//
// Results go to `out` (record: the session's state as JSON; mlp and refscore: their results as JSON; vortel: the
// report lines, the host checks' before the kernel checks; the benchmarks' after the compute setup, each
// measured line also on `err`'s standard error as it is taken);
// a failure goes to `err` as "<domain> <code>: <description>" (or the failing step's text) with exit
// status 1; a usage error exits 2.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "engine/streaming/inference_service.h"

namespace tamsel::tools {

// Makes the service of a pack folder; the program loads it as the application does.
using ServiceLoader = std::function<std::expected<std::unique_ptr<engine::InferenceService>, std::string>(
    const std::filesystem::path& pack)>;
ServiceLoader packServiceLoader();

int runEngineCheck(std::span<const std::string> args, std::ostream& out, std::ostream& err, const ServiceLoader& load);

}  // namespace tamsel::tools
