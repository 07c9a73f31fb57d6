// The UPnP readers: SSDP answers (with the sender check), device descriptions, SOAP answers and
// faults, the renderers' clock texts, and the envelope we send read back by an XML parser.
#include <gtest/gtest.h>

#include "platform/cast/ssdp_reply.h"
#include "platform/cast/upnp_description.h"
#include "platform/cast/upnp_soap.h"
#include "platform/cast/upnp_transport.h"
#include "platform/cast/xml_tree.h"

namespace tamsel::platform::cast {
namespace {

std::string answer(std::string_view location, std::string_view target = mediaRendererType,
                   std::string_view status = "HTTP/1.1 200 OK") {
  return std::string(status) + "\r\nCACHE-CONTROL: max-age=1800\r\nlocation: " + std::string(location) +
         "\r\nSt:  " + std::string(target) + "\r\nUSN: uuid:1::" + std::string(target) + "\r\n\r\n";
}

TEST(SsdpReply, TakesOnlyARenderersAnswerWhoseLocationIsTheSender) {
  const auto taken = parseSsdpReply(answer("http://10.0.0.7:49152/description.xml"), "10.0.0.7");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->location, (UpnpURL{"10.0.0.7", 49152, "/description.xml"}));
  EXPECT_EQ(taken->usn, "uuid:1::urn:schemas-upnp-org:device:MediaRenderer:1");

  struct Case {
    std::string datagram;
    std::string why;
  };
  const std::vector<Case> refused{
      {answer("http://10.0.0.8:49152/d.xml"), "LOCATION names 10.0.0.8, not the answering 10.0.0.7"},
      {answer("http://10.0.0.7:49152/d.xml", "urn:schemas-upnp-org:device:MediaServer:1"), "not a MediaRenderer's answer"},
      {answer("http://10.0.0.7:49152/d.xml", mediaRendererType, "NOTIFY * HTTP/1.1"), "not a 200 answer"},
      {answer("https://10.0.0.7/d.xml"), "LOCATION is not an http address with an IPv4 host"},
      {answer("http://renderer.local/d.xml"), "LOCATION is not an http address with an IPv4 host"},
      {answer("http://user@10.0.0.7/d.xml"), "LOCATION is not an http address with an IPv4 host"},
      {answer("http://10.0.0.7:99999/d.xml"), "LOCATION is not an http address with an IPv4 host"},
      {answer("http://10.0.0.7/" + std::string(9000, 'a')), "answer longer than a datagram of SSDP"},
  };
  for (const Case& each : refused) {
    const auto parsed = parseSsdpReply(each.datagram, "10.0.0.7");
    ASSERT_FALSE(parsed) << each.why;
    EXPECT_EQ(parsed.error(), each.why);
  }
}

TEST(SsdpReply, SearchRequestAsksForRenderersWithinItsWait) {
  EXPECT_EQ(mSearchRequest(mediaRendererType, 9),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 5\r\n"
            "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSER-AGENT: Linux/1 UPnP/1.0 Tamsel/1\r\n\r\n");
}

TEST(UpnpURL, ResolvesReferencesAgainstTheirBase) {
  const UpnpURL base{"10.0.0.7", 8080, "/upnp/description.xml"};
  struct Case {
    std::string reference;
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases{
      {"control/AVTransport", "http://10.0.0.7:8080/upnp/control/AVTransport"},
      {"/AVTransport/ctrl?x=1", "http://10.0.0.7:8080/AVTransport/ctrl?x=1"},
      {"http://10.0.0.9/ctrl", "http://10.0.0.9:80/ctrl"},
      {"//10.0.0.9/ctrl", std::nullopt},
      {"", std::nullopt},
      {"ctrl\r\nHost: x", std::nullopt},
  };
  for (const Case& each : cases) {
    const auto resolved = resolveUpnpURL(base, each.reference);
    EXPECT_EQ(resolved ? std::optional(resolved->text()) : std::nullopt, each.resolved) << each.reference;
  }
}

constexpr std::string_view embeddedRenderer = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <URLBase>http://10.0.0.7:49200/</URLBase>
  <device>
    <deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>
    <friendlyName>Living room TV</friendlyName>
    <deviceList><device>
      <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
      <friendlyName> Living&#x9; room &amp; TV </friendlyName>
      <UDN>uuid:abc</UDN>
      <serviceList>
        <service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType><controlURL>cm</controlURL></service>
        <service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>AVTransport/control</controlURL></service>
      </serviceList>
    </device></deviceList>
  </device>
</root>)";

TEST(RendererDescription, FindsTheEmbeddedRenderersTransportOnItsBase) {
  const auto read = parseRendererDescription(embeddedRenderer, UpnpURL{"10.0.0.7", 49152, "/description.xml"});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->friendlyName, "Living room & TV");
  EXPECT_EQ(read->udn, "uuid:abc");
  EXPECT_EQ(read->avTransport.type, "urn:schemas-upnp-org:service:AVTransport:1");
  EXPECT_EQ(read->avTransport.control.text(), "http://10.0.0.7:49200/AVTransport/control");
  EXPECT_FALSE(read->renderingControl);
}

TEST(RendererDescription, RefusesDocumentsThatAreNoRenderersOrPointElsewhere) {
  const UpnpURL location{"10.0.0.7", 49152, "/d.xml"};
  const auto renderer = [](std::string_view control, std::string_view base = "") {
    return "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + std::string(base) +
           "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>" +
           std::string(control) + "</controlURL></service></serviceList></device></root>";
  };
  struct Case {
    std::string xml;
    std::string why;
  };
  const std::vector<Case> cases{
      {renderer("http://10.0.0.99/ctrl"), "device description: urn:schemas-upnp-org:service:AVTransport: is controlled on another host (10.0.0.99)"},
      {renderer("ctrl", "<URLBase>http://10.0.0.99/</URLBase>"), "device description: URLBase is not on the answering host"},
      {"<root><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType></device></root>",
       "device description: no MediaRenderer with an AVTransport service"},
      {"<root><device>", "device description: not well-formed XML at line 1"},
      {"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><root><device>&e;</device></root>",
       "device description: no MediaRenderer with an AVTransport service"},
      {"<html/>", "device description: the root element is not <root>"},
      {"<root>" + std::string(70000, ' ') + "</root>", "device description: longer than 65536 bytes"},
  };
  for (const Case& each : cases) {
    const auto read = parseRendererDescription(each.xml, location);
    ASSERT_FALSE(read) << each.why;
    EXPECT_EQ(read.error(), each.why);
  }
  // The friendly name falls back to the UDN, then to the host; a long one is cut at a character.
  const auto unnamed = parseRendererDescription(renderer("ctrl"), location);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->friendlyName, "10.0.0.7");
}

TEST(XmlTree, BoundsDepthAndElements) {
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += "<a>";
  for (int i = 0; i < 20; ++i) deep += "</a>";
  EXPECT_EQ(parseXml(deep).error(), "deeper than 16 elements");
  std::string wide = "<a>";
  for (int i = 0; i < 3000; ++i) wide += "<b/>";
  wide += "</a>";
  EXPECT_EQ(parseXml(wide).error(), "more than 2048 elements");
}

TEST(UpnpSoap, EnvelopeCarriesEscapedArgumentsThatReadBackAsSent) {
  const std::string url = "http://10.0.0.2:8000/a&b/<i>.m3u8?x=\"1\"";
  const std::string body = soapRequestBody("urn:schemas-upnp-org:service:AVTransport:1", "SetAVTransportURI",
                                           {{"InstanceID", "0"}, {"CurrentURI", url}, {"CurrentURIMetaData", didlMetadata(url, "A & B")}});
  const auto read = parseXml(body);
  ASSERT_TRUE(read) << read.error();
  const XmlElement* action = read->child("Body")->child("SetAVTransportURI");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->namespaceURI, "urn:schemas-upnp-org:service:AVTransport:1");
  EXPECT_EQ(action->childText("CurrentURI"), url);
  const auto metadata = parseXml(action->childText("CurrentURIMetaData"));
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(metadata->child("item")->childText("title"), "A & B");
  EXPECT_EQ(metadata->child("item")->childText("res"), url);
  EXPECT_EQ(soapActionHeader("urn:schemas-upnp-org:service:AVTransport:1", "Play"),
            "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
}

std::string envelope(std::string_view body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + std::string(body) +
         "</s:Body></s:Envelope>";
}

TEST(UpnpSoap, AnswersGiveTheirValuesOrTheirFault) {
  const auto values = parseSoapAnswer(
      envelope("<u:GetPositionInfoResponse xmlns:u=\"urn:x\"><RelTime> 0:01:02.5 </RelTime><Track>1</Track>"
               "</u:GetPositionInfoResponse>"),
      200, "GetPositionInfo");
  ASSERT_TRUE(values) << values.error().description();
  EXPECT_EQ(values->at("RelTime"), "0:01:02.5");

  struct Case {
    std::string xml;
    int status;
    UpnpError::Kind kind;
    int code;
    std::string message;
  };
  const std::vector<Case> cases{
      {envelope("<s:Fault><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>701</errorCode>"
                "<errorDescription>Transition not available</errorDescription></UPnPError></detail></s:Fault>"),
       500, UpnpError::Kind::fault, 701, "Seek refused (UPnP error 701 Transition not available)"},
      {envelope("<s:Fault><faultstring>x</faultstring></s:Fault>"), 500, UpnpError::Kind::fault, 0, "Seek refused"},
      {envelope(""), 500, UpnpError::Kind::malformed, 0, "Seek: HTTP status 500 without a fault"},
      {envelope("<u:PlayResponse xmlns:u=\"urn:x\"/>"), 200, UpnpError::Kind::malformed, 0, "Seek: no SeekResponse"},
      {"<Envelope><Body/></Envelope>", 200, UpnpError::Kind::malformed, 0, "Seek: no SOAP envelope and body"},
      {"<html>", 200, UpnpError::Kind::malformed, 0, "Seek: not well-formed XML at line 1"},
  };
  for (const Case& each : cases) {
    const auto read = parseSoapAnswer(each.xml, each.status, "Seek");
    ASSERT_FALSE(read) << each.message;
    EXPECT_EQ(read.error().kind, each.kind) << each.message;
    EXPECT_EQ(read.error().code, each.code) << each.message;
    EXPECT_EQ(read.error().message, each.message);
  }
}

TEST(UpnpTime, ReadsAndWritesTheRenderersClock) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases{
      {"0:00:00", 0.0},        {"1:02:03", 3723.0},   {"0:01:02.500", 62.5}, {"+10:00:00.25", 36000.25},
      {"0:00:01.1/4", 1.25},   {"NOT_IMPLEMENTED", std::nullopt}, {"", std::nullopt}, {"0:60:00", std::nullopt},
      {"0:00:1x", std::nullopt}, {"0:00:01.3/2", std::nullopt},  {"-0:00:01", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parseUpnpTime(text), seconds) << text;
  EXPECT_EQ(formatUpnpTime(3723.5), "1:02:03.500");
  EXPECT_EQ(formatUpnpTime(12.0004), "0:00:12.000");
  EXPECT_EQ(formatUpnpTime(-3), "0:00:00.000");
  EXPECT_EQ(parseUpnpTime(formatUpnpTime(5025.125)), 5025.125);
}

}  // namespace
}  // namespace tamsel::platform::cast
