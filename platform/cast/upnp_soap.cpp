#include "platform/cast/upnp_soap.h"

#include <charconv>

#include "platform/cast/xml_tree.h"

namespace tamsel::platform::cast {

namespace {

constexpr std::string_view envelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

UpnpError malformed(std::string_view action, std::string what) {
  return UpnpError{UpnpError::Kind::malformed, 0, std::string(action) + ": " + std::move(what)};
}

const XmlElement* soapBody(const XmlElement& envelope) {
  if (envelope.name != "Envelope" || envelope.namespaceURI != envelopeNamespace) return nullptr;
  const XmlElement* body = envelope.child("Body");
  return body && body->namespaceURI == envelopeNamespace ? body : nullptr;
}

}  // namespace

std::string soapRequestBody(std::string_view serviceType, std::string_view action, const SoapArguments& arguments) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
  body += action;
  body += " xmlns:u=\"" + escapeXml(serviceType) + "\">";
  for (const auto& [name, value] : arguments) {
    body += "<" + name + ">" + escapeXml(value) + "</" + name + ">";
  }
  body += "</u:";
  body += action;
  body += "></s:Body></s:Envelope>\n";
  return body;
}

std::string soapActionHeader(std::string_view serviceType, std::string_view action) {
  return "\"" + std::string(serviceType) + "#" + std::string(action) + "\"";
}

std::expected<std::map<std::string, std::string>, UpnpError> parseSoapAnswer(std::string_view xml, int httpStatus,
                                                                             std::string_view action) {
  auto document = parseXml(xml, XmlLimits{.maxBytes = maxSoapAnswerBytes, .maxDepth = 8, .maxElements = 256});
  if (!document) return std::unexpected(malformed(action, document.error()));
  const XmlElement* body = soapBody(*document);
  if (!body) return std::unexpected(malformed(action, "no SOAP envelope and body"));
  if (const XmlElement* fault = body->child("Fault")) {
    const XmlElement* detail = fault->child("detail");
    const XmlElement* error = detail ? detail->child("UPnPError") : nullptr;
    UpnpError refused{UpnpError::Kind::fault, 0, std::string(action) + " refused"};
    if (error) {
      const std::string code = error->childText("errorCode");
      int value = 0;
      if (const auto [end, failed] = std::from_chars(code.data(), code.data() + code.size(), value);
          failed == std::errc() && end == code.data() + code.size()) {
        refused.code = value;
      }
      refused.message += " (UPnP error " + std::to_string(refused.code);
      if (const std::string text = error->childText("errorDescription"); !text.empty()) {
        refused.message += " " + text.substr(0, 200);
      }
      refused.message += ")";
    }
    return std::unexpected(refused);
  }
  if (httpStatus != 200) return std::unexpected(malformed(action, "HTTP status " + std::to_string(httpStatus) + " without a fault"));
  const std::string expected = std::string(action) + "Response";
  const XmlElement* answer = body->child(expected);
  if (!answer) return std::unexpected(malformed(action, "no " + expected));
  std::map<std::string, std::string> values;
  for (const XmlElement& argument : answer->children) values.emplace(argument.name, std::string(trimXmlSpace(argument.text)));
  return values;
}

}  // namespace tamsel::platform::cast
