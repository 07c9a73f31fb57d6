#include "platform/cast/upnp_transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/cast/xml_tree.h"
#include "platform/http/http_tasks.h"

namespace tamsel::platform::cast {

namespace {

using namespace std::chrono_literals;

constexpr auto controlTimeout = 4s;

std::optional<long> digitsValue(std::string_view digits) {
  long value = 0;
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;  // no sign
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

HttpRequest plainRequest(HttpMethod method, const UpnpURL& url) {
  HttpRequest request;
  request.method = method;
  request.url = url.text();
  request.allowPlainHttp = true;  // renderers speak plain http on the local network
  request.redirects = HttpRedirects::none;
  request.idleTimeout = controlTimeout;
  request.totalTimeout = 2 * controlTimeout;
  return request;
}

SoapArguments instanceZero() { return {{"InstanceID", "0"}}; }

UpnpError unreachable(std::string_view step, const HttpError& error) {
  return UpnpError{UpnpError::Kind::unreachable, 0, std::string(step) + ": " + error.description()};
}

}  // namespace

std::optional<double> parseUpnpTime(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view secondsText = text.substr(second + 1);
  std::string_view fraction;
  if (const auto dot = secondsText.find('.'); dot != std::string_view::npos) {
    fraction = secondsText.substr(dot + 1);
    secondsText = secondsText.substr(0, dot);
  }
  const auto hours = digitsValue(text.substr(0, first));
  const auto minutes = digitsValue(text.substr(first + 1, second - first - 1));
  const auto seconds = digitsValue(secondsText);
  if (!hours || !minutes || !seconds || *minutes > 59 || *seconds > 59) return std::nullopt;
  double value = static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + static_cast<double>(*seconds);
  if (!fraction.empty()) {
    // "F0/F1" fractions are allowed too; only decimal ones carry a usable value.
    const auto slash = fraction.find('/');
    if (slash != std::string_view::npos) {
      const auto numerator = digitsValue(fraction.substr(0, slash));
      const auto denominator = digitsValue(fraction.substr(slash + 1));
      if (!numerator || !denominator || *denominator == 0 || *numerator >= *denominator) return std::nullopt;
      value += static_cast<double>(*numerator) / static_cast<double>(*denominator);
    } else {
      const auto digits = digitsValue(fraction);
      if (!digits) return std::nullopt;
      value += static_cast<double>(*digits) / std::pow(10.0, static_cast<double>(fraction.size()));
    }
  }
  return value;
}

std::string formatUpnpTime(double seconds) {
  const long long millis = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 1000) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", millis / 3'600'000, millis / 60'000 % 60,
                millis / 1000 % 60, millis % 1000);
  return text;
}

std::string didlMetadata(std::string_view url, std::string_view title) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"0\" parentID=\"-1\" restricted=\"1\"><dc:title>" +
         escapeXml(title) +
         "</dc:title><upnp:class>object.item.videoItem</upnp:class>"
         "<res protocolInfo=\"http-get:*:application/vnd.apple.mpegurl:*\">" +
         escapeXml(url) + "</res></item></DIDL-Lite>";
}

UpnpTransport::UpnpTransport(HttpClient& http, RendererDescription renderer)
    : http_(http), renderer_(std::move(renderer)) {}

async::Async<std::expected<std::map<std::string, std::string>, UpnpError>> UpnpTransport::call(
    const UpnpService& service, std::string action, SoapArguments arguments) {
  HttpRequest request = plainRequest(HttpMethod::post, service.control);
  const std::string body = soapRequestBody(service.type, action, arguments);
  request.body.assign(body.begin(), body.end());
  request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPACTION", soapActionHeader(service.type, action)}};
  request.maxBodyBytes = maxSoapAnswerBytes;
  auto fetching = fetch(http_, std::move(request));  // built first: g++ 12
  auto answered = co_await std::move(fetching);
  if (!answered) co_return std::unexpected(unreachable(action, answered.error()));
  const std::string_view text(reinterpret_cast<const char*>(answered->body.data()), answered->body.size());
  co_return parseSoapAnswer(text, answered->status, action);
}

namespace {

async::Async<std::expected<void, UpnpError>> discardValues(
    async::Async<std::expected<std::map<std::string, std::string>, UpnpError>> call) {
  auto answered = co_await std::move(call);
  if (!answered) co_return std::unexpected(answered.error());
  co_return std::expected<void, UpnpError>();
}

}  // namespace

async::Async<std::expected<void, UpnpError>> UpnpTransport::setURI(const std::string& url, const std::string& title) {
  return discardValues(call(renderer_.avTransport, "SetAVTransportURI",
                            {{"InstanceID", "0"}, {"CurrentURI", url}, {"CurrentURIMetaData", didlMetadata(url, title)}}));
}

async::Async<std::expected<void, UpnpError>> UpnpTransport::play(float rate) {
  char speed[32];
  std::snprintf(speed, sizeof speed, "%g", std::isfinite(rate) && rate > 0 ? static_cast<double>(rate) : 1.0);
  return discardValues(call(renderer_.avTransport, "Play", {{"InstanceID", "0"}, {"Speed", speed}}));
}

async::Async<std::expected<void, UpnpError>> UpnpTransport::pause() {
  return discardValues(call(renderer_.avTransport, "Pause", {{"InstanceID", "0"}}));
}

async::Async<std::expected<void, UpnpError>> UpnpTransport::stop() {
  return discardValues(call(renderer_.avTransport, "Stop", {{"InstanceID", "0"}}));
}

async::Async<std::expected<void, UpnpError>> UpnpTransport::seek(double seconds) {
  return discardValues(
      call(renderer_.avTransport, "Seek", {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", formatUpnpTime(seconds)}}));
}

async::Async<std::expected<UpnpPosition, UpnpError>> UpnpTransport::positionInfo() {
  // Built before the co_await: g++ 12 destroys a braced list inside one twice.
  auto asked = call(renderer_.avTransport, "GetPositionInfo", instanceZero());
  auto answered = co_await std::move(asked);
  if (!answered) co_return std::unexpected(answered.error());
  UpnpPosition position;
  if (const auto at = answered->find("RelTime"); at != answered->end()) position.position = parseUpnpTime(at->second);
  if (const auto at = answered->find("TrackDuration"); at != answered->end()) position.duration = parseUpnpTime(at->second);
  co_return position;
}

async::Async<std::expected<std::string, UpnpError>> UpnpTransport::transportState() {
  auto asked = call(renderer_.avTransport, "GetTransportInfo", instanceZero());  // built first: g++ 12
  auto answered = co_await std::move(asked);
  if (!answered) co_return std::unexpected(answered.error());
  const auto state = answered->find("CurrentTransportState");
  if (state == answered->end()) {
    co_return std::unexpected(UpnpError{UpnpError::Kind::malformed, 0, "GetTransportInfo: no CurrentTransportState"});
  }
  co_return state->second;
}

async::Async<std::expected<void, UpnpError>> UpnpTransport::setVolume(float volume) {
  if (!renderer_.renderingControl) co_return std::expected<void, UpnpError>();
  const long level = std::lround(std::clamp(std::isfinite(volume) ? volume : 1.0f, 0.0f, 1.0f) * 100);
  SoapArguments arguments{{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", std::to_string(level)}};
  auto asked = discardValues(call(*renderer_.renderingControl, "SetVolume", std::move(arguments)));  // built first: g++ 12
  co_return co_await std::move(asked);
}

async::Async<std::expected<void, UpnpError>> UpnpTransport::setMuted(bool muted) {
  if (!renderer_.renderingControl) co_return std::expected<void, UpnpError>();
  SoapArguments arguments{{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", muted ? "1" : "0"}};
  auto asked = discardValues(call(*renderer_.renderingControl, "SetMute", std::move(arguments)));  // built first: g++ 12
  co_return co_await std::move(asked);
}

async::Async<std::expected<RendererDescription, UpnpError>> fetchRendererDescription(HttpClient& http, UpnpURL location) {
  HttpRequest request = plainRequest(HttpMethod::get, location);
  request.maxBodyBytes = maxDescriptionBytes;
  auto fetching = fetch(http, std::move(request));  // built first: g++ 12
  auto answered = co_await std::move(fetching);
  if (!answered) co_return std::unexpected(unreachable("device description", answered.error()));
  if (answered->status != 200) {
    co_return std::unexpected(
        UpnpError{UpnpError::Kind::malformed, 0, "device description: HTTP status " + std::to_string(answered->status)});
  }
  const std::string_view text(reinterpret_cast<const char*>(answered->body.data()), answered->body.size());
  auto parsed = parseRendererDescription(text, location);
  if (!parsed) co_return std::unexpected(UpnpError{UpnpError::Kind::malformed, 0, parsed.error()});
  co_return *parsed;
}

}  // namespace tamsel::platform::cast
