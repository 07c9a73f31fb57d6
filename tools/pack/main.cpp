// tamsel-pack: makes a speech-model pack from a published Qwen3-ASR checkpoint.
//
//   tamsel-pack convert SOURCE OUT [--decoder-quant TEXT] [--encoder-quant TEXT|none] [--architecture NAME]
//
// SOURCE is a checkpoint folder, or a repository of the Hugging Face cache ("Qwen/Qwen3-ASR-0.6B"). The
// quantizations take the pack format's texts ("8", the default for both, "4g128", "mxfp4", "none", …).
// Prints the pack's folder and forms; failures "tamsel-pack: <step> <file>: <reason>", status 1; usage
// errors status 2.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/model_loading.h"
#include "engine/packs/loading/checkpoint_conversion.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "tamsel-pack: %s\nusage: tamsel-pack convert SOURCE OUT [--decoder-quant TEXT] "
               "[--encoder-quant TEXT|none] [--architecture NAME]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel::engine;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 3 || args[0] != "convert") return usage("convert SOURCE OUT is required");
  packs::ConversionOptions options;
  for (size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage("an option without its value");
    const std::string_view option = args[i], value = args[i + 1];
    if (option == "--decoder-quant") {
      const auto parsed = DecoderQuantization::parse(value);
      if (!parsed) return usage("--decoder-quant: not a quantization");
      options.decoderQuant = *parsed;
    } else if (option == "--encoder-quant") {
      if (value == "none") {
        options.encoderQuant.reset();
      } else {
        const auto parsed = DecoderQuantization::Format::parse(value);
        if (!parsed) return usage("--encoder-quant: not a quantization format");
        options.encoderQuant = *parsed;
      }
    } else if (option == "--architecture") {
      options.architecture = std::string(value);
    } else {
      return usage("unknown option");
    }
  }
  std::filesystem::path source(args[1]);
  std::error_code error;
  if (!std::filesystem::is_directory(source, error)) {
    const auto cached = resolveHFCachePath(std::string(args[1]));
    if (!cached) {
      std::fprintf(stderr, "tamsel-pack: %s is neither a folder nor a repository of the model cache\n", argv[2]);
      return 1;
    }
    source = *cached;
  }
  const auto converted = packs::convertCheckpoint(source, std::filesystem::path(args[2]), options);
  if (!converted) {
    std::fprintf(stderr, "tamsel-pack: %s\n", converted.error().description().c_str());
    return 1;
  }
  std::printf("%s (decoder %s, encoder %s)\n", argv[3], options.decoderQuant.description().c_str(),
              options.encoderQuant ? options.encoderQuant->description().c_str() : "none");
  return 0;
}
