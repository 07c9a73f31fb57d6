#include "app/reports/report_send.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/reports/sent_reports.h"
#include "ime-model/text/unicode_text.h"
#include "platform/http/http_client.h"
#include "platform/http/http_tasks.h"
#include "platform/os/json.h"

namespace tamsel::app::DictationReports {

namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using json = nlohmann::json;

constexpr auto requestTimeout = std::chrono::seconds(60);
constexpr std::size_t uploadAnswerShown = 200;

using Upload = Created::Upload;

// A required string member; none when it is missing or of another type (`missing` names it).
std::optional<std::string> stringMember(const json& object, const char* key, std::string& missing) {
  const auto found = object.find(key);
  if (found != object.end() && found->is_string()) return found->get<std::string>();
  if (missing.empty()) missing = std::string("\"") + key + "\" is missing or not a string";
  return std::nullopt;
}

const json* arrayMember(const json& object, const char* key, std::string& missing) {
  const auto found = object.find(key);
  if (found != object.end() && found->is_array()) return &*found;
  if (missing.empty()) missing = std::string("\"") + key + "\" is missing or not an array";
  return nullptr;
}

SendError undecodable(const std::string& what) {
  return SendError::undecodable("The report server's answer could not be read: " + what + ".");
}

std::expected<Created, SendError> decodeCreated(const json& answer) {
  std::string missing;
  auto reportId = stringMember(answer, "report_id", missing);
  auto token = stringMember(answer, "upload_token", missing);
  const json* uploads = arrayMember(answer, "uploads", missing);
  if (!reportId || !token || !uploads) return std::unexpected(undecodable(missing));
  Created created{*reportId, *token, {}};
  for (const json& entry : *uploads) {
    if (!entry.is_object()) return std::unexpected(undecodable("an upload is not an object"));
    auto name = stringMember(entry, "name", missing);
    auto method = stringMember(entry, "method", missing);
    auto url = stringMember(entry, "url", missing);
    const json* headers = arrayMember(entry, "headers", missing);
    if (!name || !method || !url || !headers) return std::unexpected(undecodable(missing));
    Upload upload{*name, *method, *url, {}};
    for (const json& header : *headers) {
      if (!header.is_object()) return std::unexpected(undecodable("an upload header is not an object"));
      auto headerName = stringMember(header, "name", missing);
      auto value = stringMember(header, "value", missing);
      if (!headerName || !value) return std::unexpected(undecodable(missing));
      upload.headers.emplace_back(*headerName, *value);
    }
    created.uploads.push_back(std::move(upload));
  }
  return created;
}

// A path component as it travels: everything but the unreserved characters percent-encoded, so
// that an id from the service cannot lead the request to another path.
std::string pathComponent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += hex[c >> 4];
      result += hex[c & 15];
    }
  }
  return result;
}

std::string joined(std::string base, std::string_view path) {
  if (!base.ends_with('/')) base += '/';
  return base + std::string(path);
}

// scheme://host/path of an address: what an error may show of it (no credentials, no query).
std::string shown(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto hostStart = scheme + 3;
  const auto at = url.find('@', hostStart);
  const auto slash = url.find('/', hostStart);
  if (at != std::string_view::npos && at < slash) return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
  return std::string(url);
}

SendError transportFailure(const platform::HttpError& error, const std::string& url) {
  // What the report window shows: the transport's failure in plain words. "Couldn't reach the report
  // server" already says that the server can't be reached: of that failure only where libcurl tried
  // follows it, without its "Couldn't connect to server" and the "(curl N)" kept for logs.
  std::string text = error.userText();
  if (error.kind == platform::HttpErrorKind::cannotConnectToHost) {
    text = error.detail;
    if (const auto code = text.rfind(" (curl "); code != std::string::npos && text.ends_with(')')) text.erase(code);
    constexpr std::string_view generic = ": Couldn't connect to server";
    if (text.ends_with(generic)) text.erase(text.size() - generic.size());
  }
  const std::string safe = shown(url);
  for (std::size_t at = 0; !url.empty() && (at = text.find(url, at)) != std::string::npos; at += safe.size()) {
    text.replace(at, url.size(), safe);
  }
  return SendError::network(std::move(text));
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Headers set one after another: a later one of the same name (in any case) replaces the earlier.
std::vector<std::pair<std::string, std::string>> setInOrder(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> set;
  for (const auto& [name, value] : headers) {
    auto same = std::find_if(set.begin(), set.end(), [&](const auto& h) {
      return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(),
                        [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    });
    if (same != set.end()) same->second = value;
    else set.emplace_back(name, value);
  }
  return set;
}

// A request with a body (the method says only that) and the limits every request of a send has.
HttpRequest requestTo(std::string url, const ReportService& service) {
  HttpRequest request;
  request.method = platform::HttpMethod::post;
  request.url = std::move(url);
  request.idleTimeout = requestTimeout;
  request.maxBodyBytes = maxAnswerBytes;
  request.caFile = service.caFile;
  return request;
}

// Posts a JSON body and answers the decoded 200 answer; any other status is the service's refusal,
// with the "error" of its body when it has one.
platform::async::Async<std::expected<json, SendError>> call(platform::HttpClient& client, const ReportService& service,
                                                            std::string url, std::string body) {
  HttpRequest request = requestTo(url, service);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = bytesOf(body);
  auto fetching = platform::fetch(client, std::move(request));
  auto answer = co_await std::move(fetching);
  if (!answer) co_return std::unexpected(transportFailure(answer.error(), url));
  const std::string_view text(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
  auto parsed = platform::parseJSON(text);
  if (answer->status == 200) {
    if (!parsed) co_return std::unexpected(undecodable(parsed.error().description()));
    if (!parsed->is_object()) co_return std::unexpected(undecodable("not an object"));
    co_return std::move(*parsed);
  }
  std::string message;
  if (parsed && parsed->is_object()) {
    if (auto error = parsed->find("error"); error != parsed->end() && error->is_string()) message = error->get<std::string>();
  }
  co_return std::unexpected(SendError::server(answer->status, std::move(message)));
}

}  // namespace

platform::async::Async<std::expected<std::string, SendError>> send(const Prepared& prepared, ReportService service,
                                                                   platform::HttpClient& client, const SentReports& sent,
                                                                   std::function<std::chrono::system_clock::time_point()> now,
                                                                   std::function<void(double)> progress) {
  auto creating = call(client, service, joined(service.base, "v1/reports"), prepared.body);
  auto createAnswer = co_await std::move(creating);
  if (!createAnswer) co_return std::unexpected(std::move(createAnswer.error()));
  auto created = decodeCreated(*createAnswer);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const std::int64_t total = std::max<std::int64_t>(prepared.totalBytes(), 1);
  std::int64_t uploaded = 0;
  for (const File& file : prepared.files) {
    const auto entry = std::find_if(created->uploads.begin(), created->uploads.end(),
                                    [&](const Upload& upload) { return upload.name == file.name; });
    std::optional<HttpRequest> request;
    if (entry != created->uploads.end()) {
      request = requestTo(entry->url, service);
      request->methodToken = entry->method;
      request->headers = setInOrder(entry->headers);
      request->body = file.data;
      // An address that is not https, or a method or header the transfer would refuse, is no address.
      if (platform::checkRequest(*request)) request.reset();
    }
    if (!request) co_return std::unexpected(SendError::server(0, "no upload address for " + file.name));
    const std::string url = request->url;
    auto uploading = platform::fetch(client, std::move(*request));
    auto answer = co_await std::move(uploading);
    if (!answer) co_return std::unexpected(transportFailure(answer.error(), url));
    if (answer->status < 200 || answer->status > 299) {
      const std::string_view head(reinterpret_cast<const char*>(answer->body.data()),
                                  std::min(answer->body.size(), uploadAnswerShown));
      // A character cut at the limit, like any invalid sequence, reads as U+FFFD.
      const std::string text = ime_model::unicode::toUTF8(ime_model::unicode::toUTF16(head));
      co_return std::unexpected(SendError::server(
          answer->status, "the upload of " + file.name + " failed (" + std::to_string(answer->status) + "): " + text));
    }
    uploaded += static_cast<std::int64_t>(file.data.size());
    if (progress) progress(static_cast<double>(uploaded) / static_cast<double>(total));
  }

  const std::string completeBody = platform::plainJSON(json{{"upload_token", created->uploadToken}}).value_or("{}");
  auto completing = call(client, service, joined(service.base, "v1/reports/" + pathComponent(created->reportId) + "/complete"), completeBody);
  auto done = co_await std::move(completing);
  if (!done) co_return std::unexpected(std::move(done.error()));
  std::string missing;
  auto reportId = stringMember(*done, "report_id", missing);
  if (!reportId) co_return std::unexpected(undecodable(missing));
  sent.add({*reportId, created->uploadToken, std::chrono::floor<std::chrono::seconds>(now()), prepared.note});
  co_return *reportId;
}

std::expected<Created, SendError> Created::decode(std::string_view body) {
  auto parsed = platform::parseJSON(body);
  if (!parsed) return std::unexpected(undecodable(parsed.error().description()));
  if (!parsed->is_object()) return std::unexpected(undecodable("not an object"));
  return decodeCreated(*parsed);
}

ReportService ReportService::standard() { return {TAMSEL_REPORT_SERVICE_BASE, std::nullopt}; }

}  // namespace tamsel::app::DictationReports
