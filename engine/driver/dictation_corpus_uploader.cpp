#include "engine/driver/dictation_corpus_uploader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "engine/tokenizer/utf8_decoder.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/http/http_tasks.h"

namespace tamsel::engine {
namespace fs = std::filesystem;
using nlohmann::json;
using Error = DictationCorpusUploader::Error;
using platform::HttpRequest;
using platform::HttpResponse;

namespace {

constexpr auto kTimeout = std::chrono::seconds(120);
// Answers are small JSON objects; a service that sends more is not read further.
constexpr uint64_t kAnswerLimit = 16u << 20;

bool asciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool unreserved(unsigned char c) { return asciiLetter(c) || asciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// An address split as far as the uploader needs: its scheme, and what may be shown of it.
struct Address {
  std::string scheme;
  std::string shown;  // scheme, host and path: no user information, query or fragment
};

std::optional<Address> split(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const bool valid = asciiLetter(static_cast<unsigned char>(scheme[0])) &&
                     std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                       return asciiLetter(c) || asciiDigit(c) || c == '+' || c == '-' || c == '.';
                     });
  if (!valid) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  // libcurl reads "https:user@host", "https:/user@host" and "https://user@host" alike, so the
  // user information is cut whatever the number of slashes.
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  const size_t end = rest.find('/');
  std::string_view authority = rest.substr(0, end);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return Address{std::string(scheme), std::string(scheme) + "://" + std::string(authority) + std::string(path)};
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}


void percentByte(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

// One path segment: only unreserved characters stay as they are.
std::expected<std::string, Error> segment(std::string_view what, std::string_view text) {
  std::string escaped;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      escaped += static_cast<char>(c);
    } else {
      percentByte(escaped, c);
    }
  }
  if (escaped == "." || escaped == "..") {
    return std::unexpected(Error{DictationCorpusUploader::RequestError{
        std::string(what) + " \"" + escaped + "\" cannot be a path segment"}});
  }
  return escaped;
}

// The metadata header: letters, marks and digits of any script and "-._~" stay, every other byte is
// escaped.
std::string headerEscaped(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    const bool keep = c >= 0 && (c < 0x80 ? unreserved(static_cast<unsigned char>(c))
                                          : (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0);
    for (int32_t i = start; i < at; ++i) {
      if (keep) {
        out += static_cast<char>(bytes[i]);
      } else {
        percentByte(out, bytes[i]);
      }
    }
  }
  return out;
}

std::string bodyText(const HttpResponse& response) { return std::string(response.body.begin(), response.body.end()); }

// What to show of a refused request's body.
std::string message(const HttpResponse& response) {
  if (auto parsed = platform::parseJSON(bodyText(response)); parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) return error->get<std::string>();
  }
  const auto shown = std::span(response.body).first(std::min<size_t>(response.body.size(), 200));
  return UTF8Decoder::replacing(shown);
}

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

std::string DictationCorpusUploader::Error::description() const {
  return std::visit([](const auto& error) { return error.description(); }, cause);
}

const CorpusError* DictationCorpusUploader::Error::corpus() const {
  if (const auto* error = std::get_if<CorpusError>(&cause)) return error;
  if (const auto* failure = std::get_if<DictationCorpus::Failure>(&cause)) return std::get_if<CorpusError>(&failure->cause);
  return nullptr;
}

DictationCorpusUploader::DictationCorpusUploader(std::string store, std::string campaign, std::string device,
                                                 bool deleteAfterUpload, platform::HttpClient& session, Log log,
                                                 std::optional<fs::path> caFile)
    : Actor("org.tamsel.corpus-uploader"),
      store_(std::move(store)),
      campaign_(std::move(campaign)),
      device_(std::move(device)),
      deleteAfterUpload_(deleteAfterUpload),
      session_(session),
      log_(std::move(log)),
      caFile_(std::move(caFile)) {}

void DictationCorpusUploader::write(const std::string& line) const {
  if (log_) log_(line);
}

std::expected<std::string, Error> DictationCorpusUploader::url(std::string_view path) const {
  const auto address = split(store_);
  if (!address) return std::unexpected(Error{RequestError{"the corpus store is not an absolute URL; nothing is sent"}});
  if (lower(address->scheme) != "https") {
    return std::unexpected(Error{RequestError{"corpus store " + address->shown + ": scheme \"" + address->scheme +
                                              "\" is not https; nothing is sent"}});
  }
  std::string base = store_;
  if (base.ends_with('/')) base.pop_back();
  return base + std::string(path);
}

platform::async::Async<std::expected<HttpResponse, Error>> DictationCorpusUploader::send(HttpRequest request) {
  request.idleTimeout = kTimeout;
  request.maxBodyBytes = kAnswerLimit;
  request.caFile = caFile_;
  request.headers.insert(request.headers.begin(), {"Accept", "application/json"});
  const std::string address = request.url;
  auto fetching = platform::fetch(session_, std::move(request));
  auto answer = co_await std::move(fetching);
  if (!answer) {
    // The client names the address in some of its errors; show only what may be shown of it.
    auto error = std::move(answer.error());
    if (auto parts = split(address)) replaceAll(error.detail, address, parts->shown);
    co_return std::unexpected(Error{std::move(error)});
  }
  co_return std::move(*answer);
}

platform::async::Async<std::expected<std::map<std::string, DictationCorpusUploader::Known>, Error>>
DictationCorpusUploader::known(std::vector<std::string> ids) {
  co_await enter();
  std::map<std::string, Known> result;
  for (size_t from = 0; from < ids.size(); from += knownBatch) {
    const auto batch = std::span(ids).subspan(from, std::min<size_t>(knownBatch, ids.size() - from));
    auto body = platform::wireJSON(json{{"campaign", campaign_}, {"client_ids", std::vector<std::string>(batch.begin(), batch.end())}});
    if (!body) co_return std::unexpected(Error{std::move(body.error())});
    auto address = url("/v1/corpus/dictations/known");
    if (!address) co_return std::unexpected(std::move(address.error()));
    HttpRequest request;
    request.method = platform::HttpMethod::post;
    request.url = std::move(*address);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = bytesOf(*body);
    auto sending = send(std::move(request));
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status != 200) co_return std::unexpected(Error{CorpusError::http(answer->status, message(*answer))});
    auto parsed = platform::parseJSON(bodyText(*answer));
    if (!parsed) co_return std::unexpected(Error{std::move(parsed.error())});
    if (!parsed->is_object()) continue;
    const auto entries = parsed->find("known");
    if (entries == parsed->end() || !entries->is_object()) continue;
    if (!std::all_of(entries->begin(), entries->end(), [](const json& entry) { return entry.is_object(); })) continue;
    for (const auto& [id, entry] : entries->items()) {
      Known known;
      if (const auto status = entry.find("status"); status != entry.end() && status->is_string()) known.status = *status;
      if (const auto digest = entry.find("sha256"); digest != entry.end() && digest->is_string()) known.sha256 = *digest;
      result[id] = std::move(known);
    }
  }
  co_return result;
}

platform::async::Async<std::expected<DictationCorpusUploader::Uploaded, Error>> DictationCorpusUploader::upload(
    DictationCorpus::Session session) {
  co_await enter();
  auto campaign = segment("campaign", campaign_);
  if (!campaign) co_return std::unexpected(std::move(campaign.error()));
  auto id = segment("client id", session.clientID);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto address = url("/v1/corpus/campaigns/" + *campaign + "/dictations/" + *id);
  if (!address) co_return std::unexpected(std::move(address.error()));

  auto encoded = DictationCorpus::opusMP4(session.directory / "audio.wav");
  if (!encoded) co_return std::unexpected(Error{std::move(encoded.error())});
  const std::string local = DictationCorpus::sha256(*encoded);
  auto metadata = platform::wireJSON(DictationCorpus::metadata(session, device_));
  if (!metadata) co_return std::unexpected(Error{std::move(metadata.error())});
  const auto bytes = static_cast<int64_t>(encoded->size());

  HttpRequest request;
  request.method = platform::HttpMethod::put;
  request.url = std::move(*address);
  request.headers = {{"Content-Type", "audio/mp4"}, {"x-dictation", headerEscaped(*metadata)}};
  request.body = std::move(*encoded);
  auto sending = send(std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status != 200 && answer->status != 201) {
    co_return std::unexpected(Error{CorpusError::http(answer->status, message(*answer))});
  }
  json body = json::object();
  if (auto parsed = platform::parseJSON(bodyText(*answer)); parsed && parsed->is_object()) body = std::move(*parsed);
  std::optional<std::string> stored;
  if (const auto digest = body.find("sha256"); digest != body.end() && digest->is_string()) stored = *digest;
  bool created = answer->status == 201;
  if (const auto made = body.find("created"); made != body.end() && made->is_boolean()) created = *made;
  if (stored != local && created) co_return std::unexpected(Error{CorpusError::hashMismatch(local, stored)});
  std::optional<std::string> takeID;
  if (const auto take = body.find("take_id"); take != body.end() && take->is_string()) takeID = *take;
  auto marked = markUploaded(session, std::move(takeID), std::move(stored), created ? "uploaded" : "already there");
  if (!marked) co_return std::unexpected(std::move(marked.error()));
  co_return Uploaded{.created = created, .bytes = bytes};
}

std::expected<void, Error> DictationCorpusUploader::markUploaded(const DictationCorpus::Session& session,
                                                                 std::optional<std::string> takeID,
                                                                 std::optional<std::string> sha256,
                                                                 const std::string& status) {
  if (deleteAfterUpload_) {
    std::error_code error;
    fs::remove_all(session.directory, error);
    if (error) return std::unexpected(Error{platform::FileError{"remove", session.directory, error}});
    const fs::path day = session.directory.parent_path();
    if (fs::is_empty(day, error) && !error) fs::remove(day, error);  // a failure here loses nothing
    return {};
  }
  json marker = {{"campaign", campaign_},
                 {"client_id", session.clientID},
                 {"status", status},
                 {"uploaded_at", DictationRecording::internetDateTime(std::chrono::system_clock::now())}};
  if (sha256) marker["sha256"] = *sha256;
  if (takeID) marker["take_id"] = *takeID;
  auto text = platform::plainJSON(marker);
  if (!text) return std::unexpected(Error{std::move(text.error())});
  auto written = platform::writePrivateFile(session.directory / DictationCorpus::uploadedFile, *text);
  if (!written) return std::unexpected(Error{std::move(written.error())});
  return {};
}

platform::async::Async<DictationCorpusUploader::Outcome> DictationCorpusUploader::sync(
    std::vector<DictationCorpus::Session> sessions, Progress progress) {
  co_await enter();
  Outcome outcome;
  if (sessions.empty()) co_return outcome;
  const auto count = static_cast<int64_t>(sessions.size());
  std::vector<std::string> ids;
  for (const auto& session : sessions) ids.push_back(session.clientID);
  auto asking = known(std::move(ids));
  auto held = co_await std::move(asking);
  if (!held) {
    const auto text = held.error().description();
    write("CORPUS known failed: " + text);
    outcome.failed = count;
    outcome.errors = {"known: " + text};
    co_return outcome;
  }
  for (int64_t i = 0; i < count; ++i) {
    const auto& session = sessions[static_cast<size_t>(i)];
    if (progress) progress(i, count);
    if (const auto entry = held->find(session.clientID); entry != held->end() && entry->second.status != "pending") {
      if (markUploaded(session, std::nullopt, entry->second.sha256, "already there")) {
        ++outcome.alreadyThere;
      } else {
        ++outcome.failed;
      }
      continue;
    }
    auto sending = upload(session);
    auto sent = co_await std::move(sending);
    if (sent) {
      ++(sent->created ? outcome.uploaded : outcome.alreadyThere);
      outcome.bytes += sent->bytes;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", session.seconds);
      write("CORPUS uploaded " + session.clientID + " " + seconds + " s " + std::to_string(sent->bytes) + " bytes" +
            (sent->created ? "" : " (already there)"));
      continue;
    }
    const auto text = sent.error().description();
    ++outcome.failed;
    outcome.errors.push_back(session.clientID + ": " + text);
    write("CORPUS " + session.clientID + " not uploaded: " + text);
    const CorpusError* corpus = sent.error().corpus();
    if (corpus != nullptr && corpus->kind == CorpusError::Kind::http && (corpus->status == 401 || corpus->status == 404)) {
      break;
    }
  }
  if (progress) progress(count, count);
  co_return outcome;
}

}  // namespace tamsel::engine
