#include "platform/cast/xml_tree.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace tamsel::platform::cast {

namespace {

struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// Copies the libxml2 node into our tree, counting elements against the limits.
std::expected<void, std::string> copyElement(const xmlNode* node, XmlElement& into, std::size_t depth,
                                             std::size_t& elements, const XmlLimits& limits) {
  if (depth > limits.maxDepth) return std::unexpected("deeper than " + std::to_string(limits.maxDepth) + " elements");
  if (++elements > limits.maxElements) return std::unexpected("more than " + std::to_string(limits.maxElements) + " elements");
  into.name = reinterpret_cast<const char*>(node->name);
  if (node->ns != nullptr && node->ns->href != nullptr) into.namespaceURI = reinterpret_cast<const char*>(node->ns->href);
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      XmlElement element;
      if (auto copied = copyElement(child, element, depth + 1, elements, limits); !copied) return copied;
      into.children.push_back(std::move(element));
    } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
      into.text += reinterpret_cast<const char*>(child->content);
    }
  }
  return {};
}

}  // namespace

const XmlElement* XmlElement::child(std::string_view localName) const {
  for (const XmlElement& each : children) {
    if (each.name == localName) return &each;
  }
  return nullptr;
}

std::string XmlElement::childText(std::string_view localName) const {
  const XmlElement* found = child(localName);
  return found ? std::string(trimXmlSpace(found->text)) : std::string();
}

std::expected<XmlElement, std::string> parseXml(std::string_view text, const XmlLimits& limits) {
  if (text.size() > limits.maxBytes) return std::unexpected("longer than " + std::to_string(limits.maxBytes) + " bytes");
  static const bool initialised = [] {
    xmlInitParser();  // once, before any thread parses
    return true;
  }();
  (void)initialised;
  // No network, no entity substitution, no DTD loading; errors stay out of the process's stderr.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  if (!document) {
    const xmlError* error = xmlGetLastError();
    std::string where = error ? " at line " + std::to_string(error->line) : std::string();
    xmlResetLastError();
    return std::unexpected("not well-formed XML" + where);
  }
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr) return std::unexpected(std::string("no root element"));
  XmlElement tree;
  std::size_t elements = 0;
  if (auto copied = copyElement(root, tree, 1, elements, limits); !copied) return std::unexpected(copied.error());
  return tree;
}

std::string_view trimXmlSpace(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace tamsel::platform::cast
