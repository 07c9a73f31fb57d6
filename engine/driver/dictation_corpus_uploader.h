#pragma once
// DictationCorpusUploader: sends the recordings DictationCorpus found eligible to the corpus service.
// A run asks which recordings the service already holds (in batches of 1000 ids), uploads each other
// one as Opus in MP4 with its metadata in the "x-dictation" header, checks the digest the service
// reports, then marks the folder ("uploaded.json") or deletes it.
//
// An actor: its operations run one at a time on its own serial executor, one request awaited before
// the next; the caller runs one sync at a time. `log` and `progress` are called from that executor.
//
// Only an https store is used: any other scheme fails every request of the run before a byte is
// sent. The campaign and the client id are percent-escaped as one path segment each. No log line or
// error text carries the store's user information or query, and no request header is logged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/driver/dictation_corpus.h"
#include "platform/async/actor.h"
#include "platform/http/http_client.h"
#include "platform/os/json.h"

namespace tamsel::engine {

class DictationCorpusUploader : public platform::async::Actor {
 public:
  template <class T>
  using Async = platform::async::Async<T>;
  using Log = std::function<void(const std::string&)>;
  using Progress = std::function<void(int64_t done, int64_t of)>;

  // A request that cannot be formed: a store that is not an https URL, or a path segment that would
  // still be "." or "..".
  struct RequestError {
    std::string text{};
    std::string description() const { return text; }
  };

  // What an operation fails with.
  struct Error {
    std::variant<CorpusError, DictationCorpus::Failure, platform::HttpError, platform::JSONReadError,
                 platform::JSONWriteError, platform::FileError, RequestError>
        cause;
    std::string description() const;
    // The corpus error, when that is what it is (a refused request, a digest, an encoding).
    const CorpusError* corpus() const;
  };

  struct Outcome {
    int64_t uploaded = 0;
    int64_t alreadyThere = 0;
    int64_t failed = 0;
    int64_t bytes = 0;
    std::vector<std::string> errors{};
    bool operator==(const Outcome&) const = default;
  };

  struct Known {
    std::string status{};
    std::optional<std::string> sha256{};
    bool operator==(const Known&) const = default;
  };

  struct Uploaded {
    bool created = false;
    int64_t bytes = 0;  // the encoded file's size
  };

  // `session` carries every request and must outlive the uploader. `caFile`, when given, is trusted
  // in place of the system's certificate authorities (tests pass their loopback server's).
  DictationCorpusUploader(std::string store, std::string campaign, std::string device, bool deleteAfterUpload,
                          platform::HttpClient& session, Log log, std::optional<std::filesystem::path> caFile = {});

  // One whole run; never fails.
  Async<Outcome> sync(std::vector<DictationCorpus::Session> sessions, Progress progress);
  // What the service holds of these ids; a later batch's entry replaces an earlier one.
  Async<std::expected<std::map<std::string, Known>, Error>> known(std::vector<std::string> ids);
  // Encodes, sends and marks one recording.
  Async<std::expected<Uploaded, Error>> upload(DictationCorpus::Session session);

  static constexpr int knownBatch = 1000;

 private:
  Async<std::expected<platform::HttpResponse, Error>> send(platform::HttpRequest request);
  std::expected<std::string, Error> url(std::string_view path) const;
  std::expected<void, Error> markUploaded(const DictationCorpus::Session& session, std::optional<std::string> takeID,
                                          std::optional<std::string> sha256, const std::string& status);
  void write(const std::string& line) const;

  std::string store_;
  std::string campaign_;
  std::string device_;
  bool deleteAfterUpload_ = false;
  platform::HttpClient& session_;
  Log log_;
  std::optional<std::filesystem::path> caFile_;
};

}  // namespace tamsel::engine
