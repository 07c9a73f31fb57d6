#pragma once
// JellyfinSessionCalls: the calls a signed-in user makes on one server, over a JellyfinSession (the
// client's value that a sign-in or `resume` makes). Read-only requests go through the cached GET:
// a hit answers from the response cache at once (a stale one starts a background revalidation the
// caller never waits for); a miss asks the server and stores the body as received once it decodes.
// Requests that must be fresh go to the server directly.
//
// A value: it holds the session and the cache it reads through (the process-wide one unless a host or
// a test passes another, which outlives it). Its calls copy what they need into their frames, so a
// temporary may be awaited, from any task.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "player/client/jellyfin_cache.h"
#include "player/client/jellyfin_client.h"
#include "player/client/jellyfin_item.h"
#include "player/client/jellyfin_user.h"
#include "player/session/jellyfin_search.h"
#include "player/session/video_cast_policy.h"

namespace tamsel::player {

// A prepared server AirPlay stream.
struct JellyfinVideoAirPlay {
  std::string url;            // absolute; carries the server's authorisation as a query item (never logged)
  std::string playSessionId;  // as the server sent it; what stopVideoAirPlay needs
};
// The server AirPlay calls fail with the policy's error or with the task's cancellation.
using JellyfinVideoCastFailure = std::variant<JellyfinVideoAirPlayError, platform::async::CancellationError>;

class JellyfinSessionCalls {
 public:
  // The server field names a query asks to be filled in, sent joined with "," in this order.
  static const std::vector<std::string>& detailFields();  // one item shown in full
  static const std::vector<std::string>& listFields();    // rows and grids

  // One item page; every member has its default, so a caller sets only what it needs.
  struct Query {
    std::optional<std::string> parentId{};        // library or folder to list
    std::vector<std::string> types{};             // server type names ("Movie", "Series")
    bool recursive = false;                       // also items in sub-folders
    std::vector<std::string> sortBy{"SortName"};  // most significant first
    bool descending = false;
    std::vector<std::string> fields = listFields();
    std::vector<std::string> filters{};       // server filter names ("IsPlayed")
    std::optional<std::string> searchTerm{};  // sent unchanged, also when empty
    std::vector<std::string> personIds{};
    std::int64_t startIndex = 0;
    std::optional<std::int64_t> limit{};  // absent: the server decides
  };

  // Artwork kinds; the server's text of each is kindText().
  enum class ImageKind { primary, backdrop, thumb, logo };
  static std::string_view kindText(ImageKind kind);

  // An address to load with the headers to send with each of its requests.
  struct Stream {
    std::string url;
    std::map<std::string, std::string> headers{};
  };
  // A transcoded HLS stream the server negotiated.
  struct Transcode {
    std::string url;  // absolute
    // "Authorization" with the session's token, only when `url` is on the server's own origin: a
    // server that names another host gets no token sent there.
    std::map<std::string, std::string> headers{};
    std::optional<std::string> playSessionId{};  // carried by the playback reports
    std::optional<std::string> mediaSourceId{};  // the source the server chose
  };

  // The body of every playback report; only written. Absent members stay out of the JSON.
  struct Progress {
    std::string itemId;
    std::optional<std::string> mediaSourceId{};
    std::optional<std::string> playSessionId{};  // the stream's, when the server gave one
    std::int64_t positionTicks = 0;
    bool isPaused = false;
    std::optional<std::int64_t> audioStreamIndex{};
    std::optional<std::int64_t> subtitleStreamIndex{};
    bool canSeek = true;
    std::string playMethod = "DirectPlay";

    // A report at `position` seconds: seekable, played directly, no subtitle stream named.
    static Progress at(std::string item, std::optional<std::string> source, std::optional<std::string> session,
                       double position, bool paused, std::optional<std::int64_t> audio);

    static constexpr auto fields() {
      return std::tuple{protocol::field("itemId", &Progress::itemId),
                        protocol::field("mediaSourceId", &Progress::mediaSourceId),
                        protocol::field("playSessionId", &Progress::playSessionId),
                        protocol::field("positionTicks", &Progress::positionTicks),
                        protocol::field("isPaused", &Progress::isPaused),
                        protocol::field("audioStreamIndex", &Progress::audioStreamIndex),
                        protocol::field("subtitleStreamIndex", &Progress::subtitleStreamIndex),
                        protocol::field("canSeek", &Progress::canSeek),
                        protocol::field("playMethod", &Progress::playMethod)};
    }
  };

  explicit JellyfinSessionCalls(JellyfinSession session, JellyfinCache& cache = JellyfinCache::shared())
      : session_(std::move(session)), cache_(&cache) {}

  const JellyfinSession& session() const { return session_; }

  // The cached GET of `path` and `query` (which the session leaves as given), decoded as T. Defined
  // for the record types the calls below read.
  template <class T>
  platform::async::Async<JellyfinResult<T>> get(std::string path, JellyfinQuery query) const;

  // Library queries; every query carries "userId". Ids go into paths as they are.
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> views() const;  // the user's libraries
  platform::async::Async<JellyfinResult<JellyfinItemPage>> items(Query query) const;
  platform::async::Async<JellyfinResult<JellyfinItem>> item(std::string id) const;
  // The same request as item(), never cached: the body exactly as received, decodable or not.
  platform::async::Async<JellyfinResult<std::vector<std::uint8_t>>> itemJSON(std::string id) const;
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> seasons(std::string series) const;
  // Every episode of the series across its seasons when `season` is absent, in the server's order.
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> episodes(
      std::string series, std::optional<std::string> season = {}) const;
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> resume(std::int64_t limit) const;
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> playedAgain(std::int64_t limit) const;
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> nextUp(std::int64_t limit) const;
  // The server answers with a bare array.
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> latest(std::optional<std::string> parent,
                                                                           std::int64_t limit) const;
  // The neighbours of an episode in its series' list; nothing, without a request, for an item that is
  // not an "Episode" with a series id, and nothing at either end of the list or when it is not in it.
  platform::async::Async<JellyfinResult<std::optional<JellyfinItem>>> nextEpisode(JellyfinItem after) const;
  platform::async::Async<JellyfinResult<std::optional<JellyfinItem>>> previousEpisode(JellyfinItem before) const;

  // The server's hint search over media and people (cached), its hints in its order; none when the
  // answer has none.
  platform::async::Async<JellyfinResult<std::vector<JellyfinSearchHint>>> searchHints(std::string term,
                                                                                      std::int64_t limit) const;
  // People whose names match (cached).
  platform::async::Async<JellyfinResult<std::vector<JellyfinItem>>> persons(std::string term, std::int64_t limit) const;
  // A title's segments (never cached), as MediaSegment::from() keeps them.
  platform::async::Async<JellyfinResult<std::vector<MediaSegment>>> mediaSegments(std::string itemId) const;

  // Artwork, stream and transcoding addresses. The builders send nothing and their URLs carry no
  // token; a missing tag or id gives nothing.
  std::optional<std::string> imageURL(const JellyfinItem& item, ImageKind kind, std::int64_t maxWidth) const;
  std::optional<std::string> seriesThumbURL(const JellyfinItem& item, std::int64_t maxWidth) const;
  // The item's own logo, else its parent's.
  std::optional<std::string> logoURL(const JellyfinItem& item, std::int64_t maxWidth) const;
  // The file as it is, with the Authorization header.
  Stream stream(const JellyfinItem& item, const std::optional<JellyfinMediaSource>& source = {}) const;
  // Negotiates an HLS transcode starting at `start` seconds (POST /Items/{id}/PlaybackInfo, not
  // cached). Fails with status 0 and ": no TranscodingUrl" when the first media source has no usable
  // address; later sources are not tried.
  platform::async::Async<JellyfinResult<Transcode>> transcode(JellyfinItem item,
                                                              std::optional<JellyfinMediaSource> source,
                                                              std::int64_t maxBitrate,
                                                              std::optional<std::int64_t> audioStream,
                                                              double start) const;

  // Playback reports and user marks: direct requests whose answers are ignored. The stop report and
  // every mark, once the server took them, declare the whole response cache stale.
  platform::async::Async<JellyfinResult<void>> reportStart(Progress progress) const;
  platform::async::Async<JellyfinResult<void>> reportProgress(Progress progress) const;
  platform::async::Async<JellyfinResult<void>> reportStopped(Progress progress) const;
  platform::async::Async<JellyfinResult<void>> setPlayed(std::string itemId, bool played) const;
  platform::async::Async<JellyfinResult<void>> setFavorite(std::string itemId, bool favorite) const;
  // Absent `likes` removes the rating.
  platform::async::Async<JellyfinResult<void>> setLike(std::string itemId, std::optional<bool> likes) const;

  // Server AirPlay: an HLS stream the server makes for a receiver to fetch by itself. A failure once
  // the server named its play session stops that session first (in a task of its own, so that a
  // cancelled preparation still stops it) and is reported after the stop was answered.
  platform::async::Async<std::expected<JellyfinVideoAirPlay, JellyfinVideoCastFailure>> prepareVideoAirPlay(
      JellyfinItem item, std::optional<JellyfinMediaSource> source, std::optional<std::int64_t> audioStream,
      JellyfinVideoAirPlayMode mode) const;
  // DELETE /Videos/ActiveEncodings for this installation's device and the play session.
  platform::async::Async<std::expected<void, JellyfinVideoCastFailure>> stopVideoAirPlay(
      std::string playSessionId) const;

  // A subtitle document for a video (its UTF-8 text goes as Base64); the cache is left alone.
  platform::async::Async<JellyfinResult<void>> uploadSubtitle(std::string item, std::string language,
                                                              std::string format, std::string text, bool forced) const;
  // The user's stored playback preferences (cached GET of /Users/Me); none when the answer has none.
  platform::async::Async<JellyfinResult<std::optional<JellyfinUserConfiguration>>> userConfiguration() const;
  // Approves, as this user, the Quick Connect code another device shows. Approval is the host's call,
  // made after it showed the user that device and the code: nothing here passes a code received
  // from a TV companion or read from a link to it by itself.
  platform::async::Async<JellyfinResult<void>> authorizeQuickConnect(std::string code) const;
  // A cast or crew member's portrait; nothing without an id or a tag.
  std::optional<std::string> personImageURL(const JellyfinPerson& person, std::int64_t maxWidth) const;

  // The query of items(): exactly the names and values sent, besides nothing else.
  JellyfinQuery itemsQuery(const Query& query) const;

 private:
  JellyfinSession session_;
  JellyfinCache* cache_;
};

}  // namespace tamsel::player
