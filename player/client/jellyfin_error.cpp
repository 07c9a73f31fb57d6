#include "player/client/jellyfin_error.h"

#include "ime-model/text/unicode_text.h"

namespace tamsel::player {
namespace {

constexpr std::size_t bodyCharacters = 300;

}  // namespace

std::string JellyfinError::description() const {
  if (const auto* notHTTP = std::get_if<NotHTTP>(&value)) return "not an HTTP response for " + notHTTP->path;
  const auto& status = std::get<Status>(value);
  std::string text = "HTTP " + std::to_string(status.code) + " for " + status.label + ": ";
  const auto characters = ime_model::unicode::graphemes(status.body);
  for (std::size_t i = 0; i < characters.size() && i < bodyCharacters; ++i) text += characters[i];
  return text;
}

std::string JellyfinFailure::description() const {
  return std::visit([](const auto& failure) { return failure.description(); }, value);
}

std::string JellyfinFailure::userText() const {
  if (const auto* transport = std::get_if<platform::HttpError>(&value)) return transport->userText();
  return description();
}

const JellyfinError::Status* JellyfinFailure::status() const {
  const auto* error = std::get_if<JellyfinError>(&value);
  return error != nullptr ? std::get_if<JellyfinError::Status>(&error->value) : nullptr;
}

}  // namespace tamsel::player
