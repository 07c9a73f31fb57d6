#pragma once
// A parsed XML document as a small tree of elements, for the UPnP readers (device descriptions and
// SOAP answers from renderers on the network). libxml2 parses; nothing here fetches a DTD, expands
// an entity or follows an XInclude, and the text, the depth and the element count are bounded, so a
// hostile peer's document costs at most these bounds.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/xml_text.h"

namespace tamsel::platform::cast {

struct XmlElement {
  std::string name;       // the local name, without its prefix ("Envelope")
  std::string namespaceURI;  // empty when the element has none
  std::string text;       // its own character data, concatenated, untrimmed
  std::vector<XmlElement> children;

  // The first child of that local name, or null.
  const XmlElement* child(std::string_view localName) const;
  // The text of the first child of that local name, trimmed; empty when there is none.
  std::string childText(std::string_view localName) const;
};

struct XmlLimits {
  std::size_t maxBytes = 64 * 1024;
  std::size_t maxDepth = 16;
  std::size_t maxElements = 2048;
};

// The document's root element; an error naming what was wrong ("not well-formed XML at line 3",
// "more than 2048 elements").
std::expected<XmlElement, std::string> parseXml(std::string_view text, const XmlLimits& limits = {});

// `text` with its leading and trailing XML white space removed.
std::string_view trimXmlSpace(std::string_view text);
// `text` with &, <, >, " and ' written as entities, for an element's content or an attribute.
inline std::string escapeXml(std::string_view text) {
  return xmlEscaped(text, {.quotes = true, .apostrophes = true});
}

}  // namespace tamsel::platform::cast
