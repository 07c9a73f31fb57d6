#include "link/transcribe/transcribe_request.h"

#include <algorithm>
#include <cctype>

namespace tamsel::link {
namespace {

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<engine::CaptionLanguage> languageNamed(const std::string& given) {
  const std::string wanted = lowered(given);
  for (const auto& entry : engine::CaptionLanguage::supported) {
    if (lowered(std::string(entry.name)) == wanted || entry.code == wanted) return engine::CaptionLanguage{std::string(entry.name)};
  }
  return std::nullopt;
}

}  // namespace

std::expected<TranscribeRequest, std::string> TranscribeRequest::parse(std::span<const std::string> arguments,
                                                                      const std::filesystem::path& currentDirectory) {
  TranscribeRequest request;
  std::optional<std::filesystem::path> file;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--format") {
      if (!hasValue) return std::unexpected(std::string("--format needs one of text, srt, vtt"));
      const std::string& value = arguments[++i];
      if (value == "text") request.format = TranscriptFormat::text;
      else if (value == "srt") request.format = TranscriptFormat::srt;
      else if (value == "vtt") request.format = TranscriptFormat::vtt;
      else return std::unexpected("unknown format " + value + ": use text, srt or vtt");
    } else if (argument == "--language") {
      if (!hasValue) return std::unexpected(std::string("--language needs a language, such as en or English"));
      request.language = languageNamed(arguments[++i]);
      if (!request.language) return std::unexpected("Tamsel does not know the language " + arguments[i]);
    } else if (argument.starts_with("-") && argument != "-" && !file) {
      return std::unexpected("unknown option " + argument);
    } else if (file) {
      return std::unexpected("one file at a time: " + argument + " is a second one");
    } else {
      file = argument;
    }
  }
  if (!file || file->empty()) return std::unexpected(std::string("no file named"));
  request.file = (currentDirectory / *file).lexically_normal();
  return request;
}

}  // namespace tamsel::link
