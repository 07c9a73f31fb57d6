#pragma once
// The media server's addresses: a typed address made into a server base address, and request URLs
// built on one. Pure text work; nothing is sent.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

// Query pairs of a request; a std::map keeps them in ascending key order (by byte, so upper-case
// before lower-case), which is the order they are sent in.
using JellyfinQuery = std::map<std::string, std::string>;

// A server base address: scheme, host, optional port and base path, no trailing slash, query or
// fragment. None for empty text, text that does not parse as a URL, or one without a host.
// "https://" goes in front of text without "://"; a path from the first "/web" (any case) that is
// followed by nothing or "/" is cut (the web client's pages), then trailing slashes go.
std::optional<std::string> serverURL(std::string_view userInput);

// `server` with `path` appended below its own path (one "/" between them; characters a path cannot
// hold, such as a space, "?" or "#", percent-encoded, escapes already in it kept) and the query in key order, names and values
// percent-encoded as query items ("&" escaped, and "=" in names; "+" kept).
std::string requestURL(std::string_view server, std::string_view path, const JellyfinQuery& query);

// `text` as one path segment: every byte but ASCII letters, digits, "-", ".", "_" and "~"
// percent-encoded, and the dots of "." and ".." too, so that text from a server can neither add a
// segment nor read as one that climbs.
std::string pathSegment(std::string_view text);

// A request path of these segments, each encoded by pathSegment: how every path that holds a name
// from a server (an item's, a user's, a media source's id) is written, such as
// requestPath({"Items", item.id, "Images", "Primary"}).
std::string requestPath(std::initializer_list<std::string_view> segments);

// The host of an absolute URL (an IPv6 address without its brackets; empty when it has none); none
// for text that does not parse as scheme://authority[/path].
std::optional<std::string> urlHost(std::string_view url);

// A URL shown in a log line: scheme://host[:port]/path only, never user info or a query (which may
// hold an api_key); "(not a URL)" for text that does not parse as one.
std::string loggableURL(std::string_view url);

}  // namespace tamsel::player
