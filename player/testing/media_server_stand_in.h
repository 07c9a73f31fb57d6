#pragma once
// Test support: the media server stand-in (media_server_stand_in.py; README.md beside it lists what it
// serves, its control interface and its fixture format) on 127.0.0.1, over the fixture library and the
// media that make_media.sh makes in the build folder. Tests of the player library start one per
// fixture; it stops when the object goes. It is not the media server: it speaks the subset the player
// calls and misbehaves on cue.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/child_process.h"

namespace tamsel::player::testing {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// One request the stand-in received (the control interface's own are not recorded).
struct RecordedRequest {
  std::string method;  // as sent; "DISCOVER" for a discovery datagram
  std::string path;  // as received, base path included, without the query
  NamedValues query;  // sorted by name, then by value
  NamedValues headers;  // in the order received
  std::string body;  // as UTF-8 text, invalid sequences replaced
  std::string scheme;  // "http", "https" or "udp"
  std::optional<std::string> fault;  // the kind of the fault that this request got

  // The first header of that name (compared without case) or query item of that name, if any.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;
};

// A scripted misbehaviour for the requests whose path below the base path (without the query) matches
// `path`, a shell pattern such as "/Items/*/PlaybackInfo"; the first fault that matches and has
// requests left applies.
struct Fault {
  std::string kind;
  std::string path;
  std::optional<std::string> method;  // only requests of this method
  std::optional<int> times;  // how many requests get it; absent: every one

  int status = 500;  // status: the answer's status, body and headers (a redirect's Location)
  std::string body;
  NamedValues headers;
  double seconds = 0;  // delay: how long to wait before answering
  std::optional<std::int64_t> bytes;  // cut: body bytes sent before the connection closes (half)
  std::string field;  // wrongType: the JSON key whose values get another type
  std::string origin;  // foreign*: "scheme://host:port" of the other host

  // An answer of `status` with `body` and `headers`, in place of the real one.
  static Fault statusAnswer(std::string path, int status, std::string body = {}, NamedValues headers = {});
  // The real answer, `seconds` late: longer than a client's time-out.
  static Fault delay(std::string path, double seconds);
  // The real answer's whole length announced, `bytes` of it sent (half when absent), then closed.
  static Fault cut(std::string path, std::optional<std::int64_t> bytes = {});
  // 200 and the whole file in answer to a range request.
  static Fault fullInsteadOfRange(std::string path);
  // The file's entity tag changes before this answer (so an If-Match on the old one gets 412).
  static Fault changedETag(std::string path);
  // 200 with a body that is not JSON.
  static Fault notJSON(std::string path);
  // Every value under `field` in the JSON answer replaced by one of another type.
  static Fault wrongType(std::string path, std::string field);
  // An absolute TranscodingUrl on `origin` in a playback-info answer.
  static Fault foreignTranscodingUrl(std::string path, std::string origin);
  // A media playlist whose first segment is an absolute URL on `origin`.
  static Fault foreignSegmentUrl(std::string path, std::string origin);
  // A file: URL as the TranscodingUrl, or as a media playlist's first segment.
  static Fault fileUrl(std::string path);

  Fault once() && {
    times = 1;
    return std::move(*this);
  }
  Fault only(std::string onlyMethod) && {
    method = std::move(onlyMethod);
    return std::move(*this);
  }
};

// Names in fixtures/library.json that tests use.
namespace fixture {
inline constexpr std::string_view userId = "useralice";
inline constexpr std::string_view userName = "alice";
inline constexpr std::string_view password = "secret";
inline constexpr std::string_view otherUserName = "bob";
inline constexpr std::string_view otherPassword = "hunter2";
inline constexpr std::string_view serverId = "standinserver0001";
inline constexpr std::string_view serverName = "Stand-in Server";
inline constexpr std::string_view film = "filmharbour";  // resume point, chapters, trickplay, segments, subtitles
inline constexpr std::string_view filmSource = "srcharbour";
inline constexpr std::string_view otherFilm = "filmnorth";
inline constexpr std::string_view series = "seriesatlas";
inline constexpr std::string_view firstSeason = "seasonatlas1";
inline constexpr std::string_view person = "personmira";
}  // namespace fixture

class MediaServerStandIn {
 public:
  struct Options {
    std::filesystem::path folder;  // private: the certificate and key go here
    bool tls = false;  // HTTPS as well, with a certificate that openssl makes now
    std::string basePath{};  // such as "/jellyfin": everything is served below it
    std::optional<std::uint16_t> discoveryPort{};  // answer discovery on this UDP port (0: a free one)
    // Plain HTTP on this address as well (a private test network's, for a renderer there).
    std::optional<std::string> privateAddress{};
    std::filesystem::path library = defaultLibrary();
    std::filesystem::path media = defaultMedia();  // made by make_media.sh when it is not there yet
  };

  explicit MediaServerStandIn(Options options);
  ~MediaServerStandIn();
  MediaServerStandIn(const MediaServerStandIn&) = delete;
  MediaServerStandIn& operator=(const MediaServerStandIn&) = delete;

  static std::filesystem::path defaultLibrary();
  static std::filesystem::path defaultMedia();
  // Makes the media into `folder` unless it is made already; safe to call from several processes.
  static void makeMedia(const std::filesystem::path& folder);

  // "http://127.0.0.1:<port>" and the base path; with `tls`, the HTTPS listener's.
  std::string baseUrl(bool tls = false) const;
  // The base URL followed by `path` (which starts with "/").
  std::string url(std::string_view path, bool tls = false) const;
  // The same on the private address's listener (Options::privateAddress).
  std::string privateUrl(std::string_view path) const;
  std::uint16_t port() const { return port_; }
  std::uint16_t tlsPort() const { return tlsPort_; }
  std::uint16_t discoveryPort() const { return discoveryPort_; }
  // The certificate to trust for the HTTPS listener (its own authority).
  const std::filesystem::path& caFile() const { return certificate_; }
  const std::filesystem::path& mediaFolder() const { return media_; }

  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // Adds a user and returns its id.
  std::string addUser(std::string_view name, std::string_view password);
  // Makes `token` a valid access token of the user.
  void addToken(std::string_view token, std::string_view userId);
  // Approves a Quick Connect request by its code for the user, as a signed-in device would.
  void approveQuickConnect(std::string_view code, std::string_view userId);
  void setQuickConnectEnabled(bool enabled);
  void setFault(const Fault& fault);
  void clearFaults();
  // The datagrams sent in answer to each discovery question (by default one JSON object with the
  // server's address, id and name).
  void setDiscoveryAnswers(const std::vector<std::string>& answers);

 private:
  // A control call on the plain listener; its answer's body. Fails on a status outside 200 to 299.
  std::string control(std::string_view method, std::string_view path, std::string_view body = {}) const;

  std::string basePath_;
  std::filesystem::path certificate_;
  std::filesystem::path media_;
  platform::testing::RunningProgram program_;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  std::uint16_t discoveryPort_ = 0;
  std::optional<std::string> privateAddress_;
  std::uint16_t privatePort_ = 0;
};

}  // namespace tamsel::player::testing
