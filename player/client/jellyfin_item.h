#pragma once
// The records in which the media server describes its library: items with the signed-in user's
// state, media sources and streams, chapters, trickplay sheets, people and pages of items. Plain
// values in the server's own terms, read and written by JellyfinCoding (jellyfin_coding.h); every
// field but those marked required may be absent. Timestamps stay the server's text. Fields whose
// names end in `Ticks` hold JellyfinTicks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/wire/fields.h"

namespace tamsel::player {

// The signed-in user's state of one item.
struct JellyfinUserData {
  std::optional<std::int64_t> playbackPositionTicks{};  // resume position
  std::optional<std::int64_t> playCount{};  // times played
  std::optional<bool> isFavorite{};  // marked as favourite
  std::optional<bool> played{};  // marked as watched
  std::optional<double> playedPercentage{};  // resume position, 0 to 100 % of the duration
  std::optional<bool> likes{};  // liked (true) or disliked (false)
  std::optional<std::string> lastPlayedDate{};  // the server's timestamp text

  static constexpr auto fields() {
    return std::tuple{protocol::field("playbackPositionTicks", &JellyfinUserData::playbackPositionTicks),
                      protocol::field("playCount", &JellyfinUserData::playCount),
                      protocol::field("isFavorite", &JellyfinUserData::isFavorite),
                      protocol::field("played", &JellyfinUserData::played),
                      protocol::field("playedPercentage", &JellyfinUserData::playedPercentage),
                      protocol::field("likes", &JellyfinUserData::likes),
                      protocol::field("lastPlayedDate", &JellyfinUserData::lastPlayedDate)};
  }
};

// One stream (track) of a media source.
struct JellyfinMediaStream {
  std::optional<std::int64_t> index{};  // the stream's number within its source
  std::optional<std::string> type{};  // "Audio", "Video", "Subtitle" or another passed through
  std::optional<std::string> codec{};  // codec name
  std::optional<std::string> language{};  // language code as the server gives it
  std::optional<std::string> title{};  // the track title stored in the file
  std::optional<std::string> displayTitle{};  // the server's display title
  std::optional<bool> isDefault{};  // default track
  std::optional<bool> isForced{};  // forced track
  std::optional<bool> isOriginal{};  // the original-language track
  std::optional<bool> isExternal{};  // in a separate file beside the media
  std::optional<bool> isHearingImpaired{};  // for the hard of hearing
  std::optional<std::int64_t> channels{};  // audio channels
  std::optional<std::string> channelLayout{};  // channel layout name
  std::optional<std::int64_t> sampleRate{};  // hertz
  std::optional<std::int64_t> width{};  // pixels
  std::optional<std::int64_t> height{};  // pixels
  std::optional<std::string> videoRange{};  // dynamic range as the server names it
  std::optional<std::string> deliveryUrl{};  // where the server delivers an external subtitle

  static constexpr auto fields() {
    return std::tuple{protocol::field("index", &JellyfinMediaStream::index),
                      protocol::field("type", &JellyfinMediaStream::type),
                      protocol::field("codec", &JellyfinMediaStream::codec),
                      protocol::field("language", &JellyfinMediaStream::language),
                      protocol::field("title", &JellyfinMediaStream::title),
                      protocol::field("displayTitle", &JellyfinMediaStream::displayTitle),
                      protocol::field("isDefault", &JellyfinMediaStream::isDefault),
                      protocol::field("isForced", &JellyfinMediaStream::isForced),
                      protocol::field("isOriginal", &JellyfinMediaStream::isOriginal),
                      protocol::field("isExternal", &JellyfinMediaStream::isExternal),
                      protocol::field("isHearingImpaired", &JellyfinMediaStream::isHearingImpaired),
                      protocol::field("channels", &JellyfinMediaStream::channels),
                      protocol::field("channelLayout", &JellyfinMediaStream::channelLayout),
                      protocol::field("sampleRate", &JellyfinMediaStream::sampleRate),
                      protocol::field("width", &JellyfinMediaStream::width),
                      protocol::field("height", &JellyfinMediaStream::height),
                      protocol::field("videoRange", &JellyfinMediaStream::videoRange),
                      protocol::field("deliveryUrl", &JellyfinMediaStream::deliveryUrl)};
  }
};

// One playable version (file) of an item.
struct JellyfinMediaSource {
  std::optional<std::string> id{};  // the outer key of `trickplay`, named in playback requests
  std::optional<std::string> path{};  // the file's path on the server
  std::optional<std::string> container{};  // container format as the server names it
  std::optional<std::int64_t> size{};  // bytes
  std::optional<std::int64_t> bitrate{};  // bits per second
  std::optional<std::int64_t> runTimeTicks{};  // duration
  std::optional<bool> supportsDirectPlay{};  // readable without conversion
  std::optional<std::int64_t> defaultAudioStreamIndex{};  // `index` of the default audio stream
  std::optional<std::int64_t> defaultSubtitleStreamIndex{};  // `index` of the default subtitle stream
  std::optional<std::vector<JellyfinMediaStream>> mediaStreams{};  // the source's streams

  static constexpr auto fields() {
    return std::tuple{protocol::field("id", &JellyfinMediaSource::id),
                      protocol::field("path", &JellyfinMediaSource::path),
                      protocol::field("container", &JellyfinMediaSource::container),
                      protocol::field("size", &JellyfinMediaSource::size),
                      protocol::field("bitrate", &JellyfinMediaSource::bitrate),
                      protocol::field("runTimeTicks", &JellyfinMediaSource::runTimeTicks),
                      protocol::field("supportsDirectPlay", &JellyfinMediaSource::supportsDirectPlay),
                      protocol::field("defaultAudioStreamIndex", &JellyfinMediaSource::defaultAudioStreamIndex),
                      protocol::field("defaultSubtitleStreamIndex", &JellyfinMediaSource::defaultSubtitleStreamIndex),
                      protocol::field("mediaStreams", &JellyfinMediaSource::mediaStreams)};
  }
};

// One chapter mark.
struct JellyfinChapter {
  std::optional<std::int64_t> startPositionTicks{};  // start of the chapter
  std::optional<std::string> name{};  // chapter title
  std::optional<std::string> imageTag{};  // tag of the chapter's image

  static constexpr auto fields() {
    return std::tuple{protocol::field("startPositionTicks", &JellyfinChapter::startPositionTicks),
                      protocol::field("name", &JellyfinChapter::name),
                      protocol::field("imageTag", &JellyfinChapter::imageTag)};
  }
};

// The scrub-thumbnail tile sheets of one media source at one width.
struct JellyfinTrickplayInfo {
  std::optional<std::int64_t> width{};  // one thumbnail, pixels
  std::optional<std::int64_t> height{};  // one thumbnail, pixels
  std::optional<std::int64_t> tileWidth{};  // thumbnails per row of a sheet
  std::optional<std::int64_t> tileHeight{};  // thumbnail rows per sheet
  std::optional<std::int64_t> thumbnailCount{};  // thumbnails in all sheets
  std::optional<std::int64_t> interval{};  // milliseconds of media between thumbnails
  std::optional<std::int64_t> bandwidth{};  // the server's figure for the sheets, bits per second

  static constexpr auto fields() {
    return std::tuple{protocol::field("width", &JellyfinTrickplayInfo::width),
                      protocol::field("height", &JellyfinTrickplayInfo::height),
                      protocol::field("tileWidth", &JellyfinTrickplayInfo::tileWidth),
                      protocol::field("tileHeight", &JellyfinTrickplayInfo::tileHeight),
                      protocol::field("thumbnailCount", &JellyfinTrickplayInfo::thumbnailCount),
                      protocol::field("interval", &JellyfinTrickplayInfo::interval),
                      protocol::field("bandwidth", &JellyfinTrickplayInfo::bandwidth)};
  }
};

// One credit of an item.
struct JellyfinPerson {
  std::optional<std::string> id{};  // the person's item id
  std::optional<std::string> name{};  // the person's name
  std::optional<std::string> role{};  // character played or job done
  std::optional<std::string> type{};  // kind of credit, such as "Actor"
  std::optional<std::string> primaryImageTag{};  // tag of the portrait

  static constexpr auto fields() {
    return std::tuple{protocol::field("id", &JellyfinPerson::id),
                      protocol::field("name", &JellyfinPerson::name),
                      protocol::field("role", &JellyfinPerson::role),
                      protocol::field("type", &JellyfinPerson::type),
                      protocol::field("primaryImageTag", &JellyfinPerson::primaryImageTag)};
  }
};

// One entry of the library: a film, series, season, episode, collection, folder or library view. Items are equal, and hash alike, when their ids are.
struct JellyfinItem {
  std::string id{};  // required: identity, equality and hashing use it alone
  std::optional<std::string> name{};  // display name
  std::optional<std::string> originalTitle{};  // title in the original language
  std::optional<std::string> sortName{};  // the server's sort text
  std::optional<std::string> dateCreated{};  // when it was added, the server's text
  std::optional<std::string> originalLanguage{};  // as the server records it
  std::optional<std::vector<std::string>> productionLocations{};  // countries of production
  std::optional<std::map<std::string, std::string>> providerIds{};  // ids at outside providers by provider name ("Tmdb")
  std::optional<std::string> type{};  // "Movie", "Series", "Season", "Episode", "BoxSet", "Folder", ...
  std::optional<std::string> collectionType{};  // for a library view: "movies", "tvshows", ...
  std::optional<std::string> overview{};  // description
  std::optional<std::int64_t> productionYear{};  // year of production
  std::optional<std::string> premiereDate{};  // first release, the server's text
  std::optional<std::string> officialRating{};  // age rating
  std::optional<double> communityRating{};  // community score
  std::optional<std::int64_t> runTimeTicks{};  // duration
  std::optional<std::vector<std::string>> genres{};  // genre names
  std::optional<std::vector<std::string>> taglines{};  // taglines
  std::optional<std::string> seriesId{};  // a season's or episode's series
  std::optional<std::string> seriesName{};  // that series' name
  std::optional<std::string> seasonId{};  // an episode's season
  std::optional<std::string> seasonName{};  // that season's name
  std::optional<std::int64_t> indexNumber{};  // number within the parent
  std::optional<std::int64_t> parentIndexNumber{};  // the parent's number (an episode's season)
  std::optional<std::int64_t> childCount{};  // number of children
  std::optional<std::map<std::string, std::string>> imageTags{};  // tag of each own image by image kind ("Primary", "Thumb", "Logo")
  std::optional<std::vector<std::string>> backdropImageTags{};  // backdrop tags, first first
  std::optional<std::string> parentBackdropItemId{};  // item whose backdrops stand in
  std::optional<std::vector<std::string>> parentBackdropImageTags{};  // tags of those backdrops
  std::optional<std::string> seriesPrimaryImageTag{};  // tag of the series' primary image
  std::optional<std::string> parentLogoItemId{};  // item whose logo stands in
  std::optional<std::string> parentLogoImageTag{};  // tag of that logo
  std::optional<std::string> parentThumbItemId{};  // item whose thumb stands in
  std::optional<std::string> parentThumbImageTag{};  // tag of that thumb
  std::optional<JellyfinUserData> userData{};  // the signed-in user's state
  std::optional<std::vector<JellyfinMediaSource>> mediaSources{};  // playable versions
  std::optional<std::vector<JellyfinMediaStream>> mediaStreams{};  // streams of the default source
  std::optional<std::vector<JellyfinChapter>> chapters{};  // chapter marks
  std::optional<std::map<std::string, std::map<std::string, JellyfinTrickplayInfo>>> trickplay{};  // sheets by media source id, then by width in decimal digits
  std::optional<std::vector<JellyfinPerson>> people{};  // cast and crew
  std::optional<bool> isFolder{};  // contains other items

  // `runTimeTicks` in seconds.
  std::optional<double> runtime() const;
  bool operator==(const JellyfinItem& other) const { return id == other.id; }

  static constexpr auto fields() {
    return std::tuple{protocol::field("id", &JellyfinItem::id),
                      protocol::field("name", &JellyfinItem::name),
                      protocol::field("originalTitle", &JellyfinItem::originalTitle),
                      protocol::field("sortName", &JellyfinItem::sortName),
                      protocol::field("dateCreated", &JellyfinItem::dateCreated),
                      protocol::field("originalLanguage", &JellyfinItem::originalLanguage),
                      protocol::field("productionLocations", &JellyfinItem::productionLocations),
                      protocol::field("providerIds", &JellyfinItem::providerIds),
                      protocol::field("type", &JellyfinItem::type),
                      protocol::field("collectionType", &JellyfinItem::collectionType),
                      protocol::field("overview", &JellyfinItem::overview),
                      protocol::field("productionYear", &JellyfinItem::productionYear),
                      protocol::field("premiereDate", &JellyfinItem::premiereDate),
                      protocol::field("officialRating", &JellyfinItem::officialRating),
                      protocol::field("communityRating", &JellyfinItem::communityRating),
                      protocol::field("runTimeTicks", &JellyfinItem::runTimeTicks),
                      protocol::field("genres", &JellyfinItem::genres),
                      protocol::field("taglines", &JellyfinItem::taglines),
                      protocol::field("seriesId", &JellyfinItem::seriesId),
                      protocol::field("seriesName", &JellyfinItem::seriesName),
                      protocol::field("seasonId", &JellyfinItem::seasonId),
                      protocol::field("seasonName", &JellyfinItem::seasonName),
                      protocol::field("indexNumber", &JellyfinItem::indexNumber),
                      protocol::field("parentIndexNumber", &JellyfinItem::parentIndexNumber),
                      protocol::field("childCount", &JellyfinItem::childCount),
                      protocol::field("imageTags", &JellyfinItem::imageTags),
                      protocol::field("backdropImageTags", &JellyfinItem::backdropImageTags),
                      protocol::field("parentBackdropItemId", &JellyfinItem::parentBackdropItemId),
                      protocol::field("parentBackdropImageTags", &JellyfinItem::parentBackdropImageTags),
                      protocol::field("seriesPrimaryImageTag", &JellyfinItem::seriesPrimaryImageTag),
                      protocol::field("parentLogoItemId", &JellyfinItem::parentLogoItemId),
                      protocol::field("parentLogoImageTag", &JellyfinItem::parentLogoImageTag),
                      protocol::field("parentThumbItemId", &JellyfinItem::parentThumbItemId),
                      protocol::field("parentThumbImageTag", &JellyfinItem::parentThumbImageTag),
                      protocol::field("userData", &JellyfinItem::userData),
                      protocol::field("mediaSources", &JellyfinItem::mediaSources),
                      protocol::field("mediaStreams", &JellyfinItem::mediaStreams),
                      protocol::field("chapters", &JellyfinItem::chapters),
                      protocol::field("trickplay", &JellyfinItem::trickplay),
                      protocol::field("people", &JellyfinItem::people),
                      protocol::field("isFolder", &JellyfinItem::isFolder)};
  }
};

// One page of an item query.
struct JellyfinItemPage {
  std::vector<JellyfinItem> items{};  // required: this page, in the server's order
  std::optional<std::int64_t> totalRecordCount{};  // items matching the query over all pages
  std::optional<std::int64_t> startIndex{};  // position of this page's first item in that total

  static constexpr auto fields() {
    return std::tuple{protocol::field("items", &JellyfinItemPage::items),
                      protocol::field("totalRecordCount", &JellyfinItemPage::totalRecordCount),
                      protocol::field("startIndex", &JellyfinItemPage::startIndex)};
  }
};

}  // namespace tamsel::player

template <>
struct std::hash<tamsel::player::JellyfinItem> {
  std::size_t operator()(const tamsel::player::JellyfinItem& item) const noexcept { return std::hash<std::string>{}(item.id); }
};
