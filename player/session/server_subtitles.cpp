#include "player/session/server_subtitles.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "platform/base/check.h"
#include "platform/http/http_tasks.h"

#include "player/session/audio_policy.h"

namespace tamsel::player {
namespace {

using platform::async::CancellationError;

constexpr std::string_view kCodecs[] = {"srt", "subrip", "vtt", "webvtt"};

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isUTF8(std::span<const std::uint8_t> bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()),
                &status);
  return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (!allDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) {
      out.append(text, start);
      break;
    }
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  text = std::move(out);
}

// Runs of blank lines (empty or only spaces and tabs) between line breaks become one separator.
std::string collapseBlankLines(std::string_view text) {
  const auto skipBlanks = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\n') {
      out += text[i++];
      continue;
    }
    std::size_t end = skipBlanks(i + 1);
    if (end >= text.size() || text[end] != '\n') {
      out += '\n';
      ++i;
      continue;
    }
    for (;;) {
      const std::size_t next = skipBlanks(end + 1);
      if (next >= text.size() || text[next] != '\n') break;
      end = next;
    }
    out += "\n\n";
    i = end + 1;
  }
  return out;
}

std::string cueText(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t close = text[i] == '<' ? text.find('>', i) : std::string::npos;
    if (close != std::string::npos) {
      i = close + 1;
    } else {
      out += text[i++];
    }
  }
  replaceAll(out, "&lt;", "<");
  replaceAll(out, "&gt;", ">");
  replaceAll(out, "&nbsp;", " ");
  replaceAll(out, "&amp;", "&");
  return out;
}

bool isSafeID(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(id.data());
  const auto length = static_cast<std::int32_t>(id.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !(u_isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::string_view description(JellyfinSubtitleError error) {
  switch (error) {
    case JellyfinSubtitleError::unsupportedTrack: return "This server subtitle format is not supported.";
    case JellyfinSubtitleError::invalidResponse: return "The server did not return a subtitle document.";
    case JellyfinSubtitleError::limitExceeded: return "The server subtitle exceeds the safety limits.";
    case JellyfinSubtitleError::malformedText: return "The server subtitle text could not be read.";
    case JellyfinSubtitleError::requestFailed: return "The server subtitle request failed.";
  }
  return "";
}

std::vector<JellyfinSubtitleTrack> JellyfinSubtitleTrack::tracks(std::span<const JellyfinMediaStream> streams) {
  std::vector<JellyfinSubtitleTrack> out;
  for (const auto& stream : streams) {
    if (!stream.type || lowerASCII(*stream.type) != "subtitle") continue;
    if (!stream.index || *stream.index < 0 || *stream.index > INT32_MAX || !stream.codec) continue;
    const std::string codec = lowerASCII(*stream.codec);
    if (std::find(std::begin(kCodecs), std::end(kCodecs), codec) == std::end(kCodecs)) continue;
    const int index = static_cast<int>(*stream.index);
    if (std::any_of(out.begin(), out.end(), [&](const auto& t) { return t.index == index; })) continue;
    out.push_back({.index = index,
                   .codec = codec,
                   .language = stream.language,
                   .title = stream.title,
                   .forced = stream.isForced == true,
                   .hearingImpaired = stream.isHearingImpaired == true});
  }
  return out;
}

StreamInfo JellyfinSubtitleTrack::streamInfo() const {
  std::vector<std::string> parts;
  if (title) parts.push_back(*title);
  if (forced) parts.push_back("Forced");
  if (hearingImpaired) parts.push_back("SDH");
  std::optional<std::string> shown;
  for (const auto& part : parts) shown = shown ? *shown + " — " + part : part;
  return StreamInfo{
      .index = index, .kind = StreamInfo::Kind::subtitle, .codec = codec, .language = language, .title = shown};
}

std::string foldedSubtitleTitle(std::string_view title) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(title);
  icu::UnicodeString decomposed = nfd->normalize(text, status);
  icu::UnicodeString bare;
  for (std::int32_t at = 0; at < decomposed.length(); at = decomposed.moveIndex32(at, 1)) {
    const UChar32 c = decomposed.char32At(at);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
  }
  std::int32_t start = 0;
  std::int32_t end = bare.length();
  while (start < end && u_isUWhiteSpace(bare.char32At(start))) start = bare.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(bare.char32At(bare.moveIndex32(end, -1)))) end = bare.moveIndex32(end, -1);
  icu::UnicodeString folded = bare.tempSubStringBetween(start, end);
  folded.foldCase();
  icu::UnicodeString composed = nfc->normalize(folded, status);
  std::string out;
  (U_FAILURE(status) ? folded : composed).toUTF8String(out);
  return out;
}

RememberedServerSubtitle::RememberedServerSubtitle(const JellyfinSubtitleTrack& track)
    : language(track.language ? AudioPolicy::normalize(*track.language) : std::nullopt),
      title(track.title ? std::optional(foldedSubtitleTitle(*track.title)) : std::nullopt),
      forced(track.forced),
      hearingImpaired(track.hearingImpaired) {}

RememberedServerSubtitle::RememberedServerSubtitle(std::optional<std::string> language, std::optional<std::string> title,
                                                   bool forced, bool hearingImpaired)
    : language(std::move(language)), title(std::move(title)), forced(forced), hearingImpaired(hearingImpaired) {}

std::optional<int> RememberedServerSubtitle::match(std::span<const JellyfinSubtitleTrack> tracks) const {
  const bool hasTitle = title && !title->empty();
  const auto code = language ? AudioPolicy::normalize(*language) : std::nullopt;
  std::vector<const JellyfinSubtitleTrack*> kept;
  for (const auto& track : tracks) {
    if (track.forced != forced || track.hearingImpaired != hearingImpaired) continue;
    if (language) {
      const auto trackCode = track.language ? AudioPolicy::normalize(*track.language) : std::nullopt;
      if (!trackCode || trackCode != code) continue;
    } else if (!hasTitle) {
      continue;
    }
    kept.push_back(&track);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->index < b->index; });
  if (hasTitle) {
    for (const auto* track : kept) {
      if (track->title && foldedSubtitleTitle(*track->title) == *title) return track->index;
    }
  }
  if (language && !kept.empty()) return kept.front()->index;
  return std::nullopt;
}

nlohmann::json RememberedServerSubtitle::toJSON() const {
  nlohmann::json json{{"forced", forced}, {"hearingImpaired", hearingImpaired}};
  if (language) json["language"] = *language;
  if (title) json["title"] = *title;
  return json;
}

std::optional<RememberedServerSubtitle> RememberedServerSubtitle::fromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto flag = json.find("forced");
  const auto impaired = json.find("hearingImpaired");
  if (flag == json.end() || !flag->is_boolean() || impaired == json.end() || !impaired->is_boolean()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::optional<std::string>> {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return std::nullopt;
    return std::optional(found->get<std::string>());
  };
  const auto language = text("language");
  const auto title = text("title");
  if (!language || !title) return std::nullopt;
  return RememberedServerSubtitle(*language, *title, flag->get<bool>(), impaired->get<bool>());
}

std::optional<double> ServerSubtitleDocument::timestamp(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  std::string t(text);
  std::replace(t.begin(), t.end(), ',', '.');
  const auto parts = split(t, ":");
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  const auto minutes = decimal(parts[parts.size() - 2]);
  if (!minutes || *minutes > 59) return std::nullopt;
  const auto secondParts = split(parts.back(), ".");
  if (secondParts.size() != 2 || !allDigits(secondParts[0]) || !allDigits(secondParts[1]) ||
      secondParts[1].size() != 3) {
    return std::nullopt;
  }
  const auto whole = decimal(secondParts[0]);
  if (!whole) return std::nullopt;
  const double seconds = static_cast<double>(*whole) + static_cast<double>(*decimal(secondParts[1])) / 1000.0;
  if (!(seconds < 60)) return std::nullopt;
  double hours = 0;
  if (parts.size() == 3) {
    const auto h = decimal(parts[0]);
    if (!h) return std::nullopt;
    hours = static_cast<double>(*h);
  }
  const double value = hours * 3600 + static_cast<double>(*minutes) * 60 + seconds;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure> ServerSubtitleDocument::parse(
    std::span<const std::uint8_t> data) {
  using Failure = std::unexpected<JellyfinSubtitleFailure>;
  const auto fail = [](JellyfinSubtitleError error) { return Failure(JellyfinSubtitleFailure(error)); };
  if (data.size() > maximumBytes) return fail(JellyfinSubtitleError::limitExceeded);
  if (!isUTF8(data)) return fail(JellyfinSubtitleError::malformedText);
  std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  std::string text(raw);
  replaceAll(text, "\r\n", "\n");
  std::replace(text.begin(), text.end(), '\r', '\n');
  text = collapseBlankLines(text);

  std::vector<EmbeddedSubtitleCue> cues;
  for (const std::string_view block : split(text, "\n\n")) {
    if (platform::async::isCancelled()) return Failure(CancellationError{});
    const auto lines = split(block, "\n");
    const std::string_view first = lines.front();
    if (first.empty() || first == "WEBVTT" || first == "NOTE" || first == "STYLE" || first == "REGION" ||
        first.starts_with("WEBVTT ") || first.starts_with("NOTE ")) {
      continue;
    }
    const auto timing = std::find_if(lines.begin(), lines.end(), [](auto line) { return line.contains("-->"); });
    if (timing == lines.end() || timing - lines.begin() > 1) return fail(JellyfinSubtitleError::malformedText);
    const auto halves = split(*timing, "-->");
    if (halves.size() != 2) return fail(JellyfinSubtitleError::malformedText);
    const auto start = timestamp(halves[0]);
    std::string_view rest = halves[1];
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    const auto wordEnd = std::find_if(rest.begin(), rest.end(), isSpace);
    const std::string_view word(rest.data(), static_cast<std::size_t>(wordEnd - rest.begin()));
    const auto end = word.empty() ? std::nullopt : timestamp(word);
    if (!start || !end || !(*start < *end)) return fail(JellyfinSubtitleError::malformedText);

    std::string body;
    for (auto line = timing + 1; line != lines.end(); ++line) {
      if (line != timing + 1) body += '\n';
      body += *line;
    }
    const auto bodyStart = body.find_first_not_of('\n');
    body = bodyStart == std::string::npos ? std::string() : body.substr(bodyStart, body.find_last_not_of('\n') - bodyStart + 1);
    if (body.size() > maximumCueTextBytes || cues.size() >= maximumCues) return fail(JellyfinSubtitleError::limitExceeded);
    auto cue = EmbeddedSubtitleCue::make(*start, *end, cueText(std::move(body)));
    if (!cue) return fail(JellyfinSubtitleError::malformedText);
    cues.push_back(std::move(*cue));
  }
  return EmbeddedSubtitleTimeline(std::move(cues));
}

platform::async::Async<std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure>> subtitleTimeline(
    const JellyfinSession& session, std::string itemID, std::string mediaSourceID, JellyfinSubtitleTrack track,
    platform::Clock& clock) {
  using Failure = std::unexpected<JellyfinSubtitleFailure>;
  if (!isSafeID(itemID) || !isSafeID(mediaSourceID) || track.index < 0 ||
      std::find(std::begin(kCodecs), std::end(kCodecs), track.codec) == std::end(kCodecs)) {
    co_return Failure(JellyfinSubtitleError::unsupportedTrack);
  }
  const JellyfinClient& client = session.client;
  TAMSEL_CHECK(client.session().http != nullptr);
  platform::HttpRequest request;
  request.url = client.url(requestPath({"Videos", itemID, mediaSourceID, "Subtitles", std::to_string(track.index), "0",
                                       "Stream.vtt"}),
                           {{"copyTimestamps", "true"}});
  request.allowPlainHttp = true;  // a media server on the user's network, as for every other call
  request.redirects = platform::HttpRedirects::none;
  request.idleTimeout = std::chrono::seconds(30);
  request.caFile = client.session().caFile;
  request.headers = {{"Authorization", client.identity().header(session.token)}, {"Accept", "text/vtt"}};
  if (platform::async::isCancelled()) co_return Failure(CancellationError{});

  // Filled on the HTTP client's thread while this frame waits for the transfer.
  std::optional<JellyfinSubtitleError> refused;
  std::vector<std::uint8_t> body;
  platform::Clock::Instant deadline{};
  const auto head = [&](const platform::HttpResponseHead& answer) {
    deadline = clock.now() + std::chrono::seconds(45);
    if (answer.status != 200) {
      refused = JellyfinSubtitleError::invalidResponse;
    } else if (const auto length = answer.header("Content-Length")) {
      const auto announced = decimal(*length);
      if (announced && *announced > ServerSubtitleDocument::maximumBytes) refused = JellyfinSubtitleError::limitExceeded;
    }
    return !refused;
  };
  const auto chunk = [&](std::span<const std::uint8_t> bytes) {
    if (clock.now() > deadline || body.size() + bytes.size() > ServerSubtitleDocument::maximumBytes) {
      refused = JellyfinSubtitleError::limitExceeded;
      return false;
    }
    body.insert(body.end(), bytes.begin(), bytes.end());
    return true;
  };
  const auto done = co_await platform::stream(*client.session().http, std::move(request), head, chunk);
  if (platform::async::isCancelled()) co_return Failure(CancellationError{});
  if (refused) co_return Failure(*refused);
  if (!done) co_return Failure(JellyfinSubtitleError::requestFailed);
  co_return ServerSubtitleDocument::parse(body);
}

}  // namespace tamsel::player
