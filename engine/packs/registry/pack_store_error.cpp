#include "engine/packs/registry/pack_store_error.h"

namespace tamsel::engine::MLXPackStore {

std::string Failure::description() const {
  switch (kind) {
    case Kind::registry:
    case Kind::artifact: return text;
    case Kind::otherWriterStalled:
      if (total < 1) return "another app is installing this model and has paused; open it to finish";
      return "another app is downloading this model (" + std::to_string(done * 100 / total) +
             "%) and has paused; open it to finish";
  }
  return text;
}

std::string Failure::defaultText() const {
  switch (kind) {
    case Kind::registry: return "registry(\"" + text + "\")";
    case Kind::artifact: return "artifact(\"" + text + "\")";
    case Kind::otherWriterStalled:
      return "otherWriterStalled(done: " + std::to_string(done) + ", total: " + std::to_string(total) + ")";
  }
  return text;
}

std::string description(const Error& error) {
  return std::visit([](const auto& e) { return std::string(e.description()); }, error);
}

std::string defaultText(const Error& error) {
  struct Visitor {
    std::string operator()(const Failure& e) const { return e.defaultText(); }
    std::string operator()(const ServerUnavailable& e) const { return "ServerUnavailable(" + e.description() + ")"; }
    std::string operator()(const DecodingError& e) const { return "DecodingError(" + e.description() + ")"; }
    std::string operator()(const platform::HttpError& e) const { return "HttpError(" + e.description() + ")"; }
    std::string operator()(const platform::FileError& e) const { return "FileError(" + e.description() + ")"; }
    std::string operator()(const platform::async::CancellationError&) const { return "CancellationError()"; }
  };
  return std::visit(Visitor{}, error);
}

std::string describe(const Error& error) {
  if (const auto* http = std::get_if<platform::HttpError>(&error)) return "NSURLError " + std::to_string(http->code());
  return description(error);
}

bool waitsForNetwork(const Error& error) {
  if (std::holds_alternative<ServerUnavailable>(error)) return true;
  const auto* http = std::get_if<platform::HttpError>(&error);
  if (http == nullptr) return false;
  using K = platform::HttpErrorKind;
  switch (http->kind) {
    case K::networkConnectionLost:
    case K::timedOut:
    case K::notConnectedToInternet:
    case K::cannotConnectToHost:
    case K::cannotFindHost:
    case K::secureConnectionFailed: return true;
    default: return false;
  }
}

}  // namespace tamsel::engine::MLXPackStore
