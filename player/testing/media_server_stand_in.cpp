#include "player/testing/media_server_stand_in.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/http/testing/https_test_server.h"
#include "platform/testing/build_paths.h"

namespace tamsel::player::testing {
namespace {

bool sameWithoutCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::optional<std::string> firstNamed(const NamedValues& values, std::string_view name, bool anyCase) {
  for (const auto& [key, value] : values) {
    if (anyCase ? sameWithoutCase(key, name) : key == name) return value;
  }
  return std::nullopt;
}

NamedValues pairs(const nlohmann::json& list) {
  NamedValues values;
  for (const auto& pair : list) values.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return values;
}

// One request over a fresh loopback connection, read to its end: the status and the body.
std::pair<int, std::string> exchange(std::uint16_t port, std::string_view method, std::string_view path, std::string_view body) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error("no socket for the stand-in's control call");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    throw std::runtime_error("the stand-in does not answer its control calls");
  }
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t wrote = send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string answer;
  char buffer[65536];
  for (ssize_t got; (got = read(socket, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  close(socket);
  auto headEnd = answer.find("\r\n\r\n");
  if (answer.size() < 12 || headEnd == std::string::npos) throw std::runtime_error("the stand-in's control answer is cut short");
  return {std::stoi(answer.substr(9, 3)), answer.substr(headEnd + 4)};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return firstNamed(headers, name, true); }

std::optional<std::string> RecordedRequest::queryValue(std::string_view name) const { return firstNamed(query, name, false); }

namespace {
Fault made(std::string kind, std::string path) {
  Fault fault;
  fault.kind = std::move(kind);
  fault.path = std::move(path);
  return fault;
}
}  // namespace

Fault Fault::statusAnswer(std::string path, int status, std::string body, NamedValues headers) {
  Fault fault = made("status", std::move(path));
  fault.status = status;
  fault.body = std::move(body);
  fault.headers = std::move(headers);
  return fault;
}

Fault Fault::delay(std::string path, double seconds) {
  Fault fault = made("delay", std::move(path));
  fault.seconds = seconds;
  return fault;
}

Fault Fault::cut(std::string path, std::optional<std::int64_t> bytes) {
  Fault fault = made("cut", std::move(path));
  fault.bytes = bytes;
  return fault;
}

Fault Fault::fullInsteadOfRange(std::string path) { return made("fullInsteadOfRange", std::move(path)); }

Fault Fault::changedETag(std::string path) { return made("changeETag", std::move(path)); }

Fault Fault::notJSON(std::string path) { return made("notJSON", std::move(path)); }

Fault Fault::wrongType(std::string path, std::string field) {
  Fault fault = made("wrongType", std::move(path));
  fault.field = std::move(field);
  return fault;
}

Fault Fault::foreignTranscodingUrl(std::string path, std::string origin) {
  Fault fault = made("foreignTranscodingUrl", std::move(path));
  fault.origin = std::move(origin);
  return fault;
}

Fault Fault::foreignSegmentUrl(std::string path, std::string origin) {
  Fault fault = made("foreignSegmentUrl", std::move(path));
  fault.origin = std::move(origin);
  return fault;
}

Fault Fault::fileUrl(std::string path) { return made("fileUrl", std::move(path)); }

std::filesystem::path MediaServerStandIn::defaultLibrary() {
  return std::filesystem::path(platform::testing::sourcePath("player/testing/fixtures/library.json"));
}

std::filesystem::path MediaServerStandIn::defaultMedia() { return platform::testing::buildPath(TAMSEL_PLAYER_MEDIA_DIR); }

void MediaServerStandIn::makeMedia(const std::filesystem::path& folder) {
  auto made = platform::testing::runProgram({"/bin/sh", platform::testing::sourcePath("player/testing/make_media.sh"), folder.string()});
  if (made.status != 0) throw std::runtime_error("make_media.sh could not make the stand-in's media in " + folder.string());
}

MediaServerStandIn::MediaServerStandIn(Options options) : basePath_(options.basePath), media_(options.media) {
  makeMedia(media_);
  std::vector<std::string> argv = {TAMSEL_PYTHON, platform::testing::sourcePath("player/testing/media_server_stand_in.py"),
                                   "--library", options.library.string(), "--media", media_.string()};
  if (!basePath_.empty()) argv.insert(argv.end(), {"--base-path", basePath_});
  if (options.discoveryPort) argv.insert(argv.end(), {"--discovery-port", std::to_string(*options.discoveryPort)});
  if (options.privateAddress) argv.insert(argv.end(), {"--private-address", *options.privateAddress});
  privateAddress_ = options.privateAddress;
  if (options.tls) {
    if (options.folder.empty()) throw std::invalid_argument("the stand-in's certificate needs a private folder");
    auto made = platform::testing::TestCertificate::make(options.folder, "stand-in", "IP:127.0.0.1,DNS:localhost");
    certificate_ = made.certificate;
    argv.insert(argv.end(), {"--tls", made.certificate.string(), made.key.string()});
  }
  program_ = platform::testing::startProgram(platform::testing::tiedToThisProcess(argv));
  auto line = platform::testing::readLine(program_);
  auto ports = nlohmann::json::parse(line, nullptr, false);
  if (!ports.is_object() || !ports.contains("http")) {
    platform::testing::stopProgram(program_);
    throw std::runtime_error("the media server stand-in did not start: " + line);
  }
  port_ = ports["http"].get<std::uint16_t>();
  tlsPort_ = ports.value("https", std::uint16_t{0});
  discoveryPort_ = ports.value("discovery", std::uint16_t{0});
  privatePort_ = ports.value("private", std::uint16_t{0});
}

MediaServerStandIn::~MediaServerStandIn() { platform::testing::stopProgram(program_); }

std::string MediaServerStandIn::baseUrl(bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? tlsPort_ : port_) + basePath_;
}

std::string MediaServerStandIn::url(std::string_view path, bool tls) const { return baseUrl(tls) + std::string(path); }

std::string MediaServerStandIn::privateUrl(std::string_view path) const {
  if (!privateAddress_) throw std::logic_error("the stand-in has no private address");
  return "http://" + *privateAddress_ + ":" + std::to_string(privatePort_) + basePath_ + std::string(path);
}

std::string MediaServerStandIn::control(std::string_view method, std::string_view path, std::string_view body) const {
  auto [status, answer] = exchange(port_, method, "/__stand-in/" + std::string(path), body);
  if (status < 200 || status > 299) {
    throw std::runtime_error("the stand-in refused " + std::string(method) + " " + std::string(path) + ": " + answer);
  }
  return answer;
}

std::vector<RecordedRequest> MediaServerStandIn::requests() const {
  std::vector<RecordedRequest> recorded;
  for (const auto& entry : nlohmann::json::parse(control("GET", "requests"))) {
    RecordedRequest request{entry.at("method"), entry.at("path"), pairs(entry.at("query")), pairs(entry.at("headers")),
                            entry.at("body"), entry.at("scheme"), std::nullopt};
    if (entry.at("fault").is_string()) request.fault = entry.at("fault").get<std::string>();
    recorded.push_back(std::move(request));
  }
  return recorded;
}

void MediaServerStandIn::clearRequests() { control("DELETE", "requests"); }

std::string MediaServerStandIn::addUser(std::string_view name, std::string_view password) {
  auto answer = control("POST", "users", nlohmann::json{{"Name", name}, {"Password", password}}.dump());
  return nlohmann::json::parse(answer).at("Id").get<std::string>();
}

void MediaServerStandIn::addToken(std::string_view token, std::string_view userId) {
  control("POST", "tokens", nlohmann::json{{"Token", token}, {"UserId", userId}}.dump());
}

void MediaServerStandIn::approveQuickConnect(std::string_view code, std::string_view userId) {
  control("POST", "quick-connect", nlohmann::json{{"Code", code}, {"UserId", userId}}.dump());
}

void MediaServerStandIn::setQuickConnectEnabled(bool enabled) {
  control("POST", "quick-connect", nlohmann::json{{"Enabled", enabled}}.dump());
}

void MediaServerStandIn::setFault(const Fault& fault) {
  using nlohmann::json;
  json body = {{"kind", fault.kind}, {"path", fault.path}, {"status", fault.status}, {"body", fault.body},
                         {"seconds", fault.seconds}, {"field", fault.field}, {"origin", fault.origin},
                         {"headers", json::array()}};
  for (const auto& [name, value] : fault.headers) body["headers"].push_back({name, value});
  if (fault.method) body["method"] = *fault.method;
  if (fault.times) body["times"] = *fault.times;
  if (fault.bytes) body["bytes"] = *fault.bytes;
  if (fault.kind == "notJSON" && fault.body.empty()) body.erase("body");
  control("POST", "faults", body.dump());
}

void MediaServerStandIn::clearFaults() { control("DELETE", "faults"); }

void MediaServerStandIn::setDiscoveryAnswers(const std::vector<std::string>& answers) {
  control("POST", "discovery", nlohmann::json{{"Answers", answers}}.dump());
}

}  // namespace tamsel::player::testing
