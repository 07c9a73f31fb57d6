#include "platform/cast/upnp_description.h"

#include <vector>

#include "platform/cast/xml_tree.h"

namespace tamsel::platform::cast {

namespace {

bool hasTypePrefix(std::string_view type, std::string_view prefix) {
  return type.starts_with(prefix) && type.size() > prefix.size();
}

// The name as a menu may show it: control characters dropped, cut at a character boundary.
std::string displayName(std::string_view name) {
  std::string kept;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    kept.push_back(c);
  }
  if (kept.size() > maxFriendlyNameBytes) {
    std::size_t cut = maxFriendlyNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept.resize(cut);
  }
  return kept;
}

std::expected<std::optional<UpnpService>, std::string> findService(const XmlElement& device, std::string_view typePrefix,
                                                                   const UpnpURL& base) {
  const XmlElement* list = device.child("serviceList");
  if (!list) return std::optional<UpnpService>();
  for (const XmlElement& service : list->children) {
    if (service.name != "service") continue;
    const std::string type = service.childText("serviceType");
    if (!hasTypePrefix(type, typePrefix)) continue;
    const auto control = resolveUpnpURL(base, service.childText("controlURL"));
    if (!control) return std::unexpected(std::string(typePrefix) + " has no usable controlURL");
    if (control->host != base.host) {
      return std::unexpected(std::string(typePrefix) + " is controlled on another host (" + control->host + ")");
    }
    return std::optional<UpnpService>(UpnpService{type, *control});
  }
  return std::optional<UpnpService>();
}

// Depth first, the root device before its embedded ones.
void collectDevices(const XmlElement& device, std::vector<const XmlElement*>& into) {
  into.push_back(&device);
  if (const XmlElement* list = device.child("deviceList")) {
    for (const XmlElement& each : list->children) {
      if (each.name == "device") collectDevices(each, into);
    }
  }
}

}  // namespace

std::expected<RendererDescription, std::string> parseRendererDescription(std::string_view xml, const UpnpURL& location) {
  auto document = parseXml(xml, XmlLimits{.maxBytes = maxDescriptionBytes});
  if (!document) return std::unexpected("device description: " + document.error());
  if (document->name != "root") return std::unexpected(std::string("device description: the root element is not <root>"));
  UpnpURL base = location;
  if (const std::string urlBase = document->childText("URLBase"); !urlBase.empty()) {
    const auto parsed = parseUpnpURL(urlBase);
    if (!parsed || parsed->host != location.host) {
      return std::unexpected(std::string("device description: URLBase is not on the answering host"));
    }
    base = *parsed;
  }
  const XmlElement* root = document->child("device");
  if (!root) return std::unexpected(std::string("device description: no <device>"));
  std::vector<const XmlElement*> devices;
  collectDevices(*root, devices);
  for (const XmlElement* device : devices) {
    if (!hasTypePrefix(device->childText("deviceType"), "urn:schemas-upnp-org:device:MediaRenderer:")) continue;
    auto transport = findService(*device, "urn:schemas-upnp-org:service:AVTransport:", base);
    if (!transport) return std::unexpected("device description: " + transport.error());
    if (!*transport) continue;
    auto rendering = findService(*device, "urn:schemas-upnp-org:service:RenderingControl:", base);
    if (!rendering) return std::unexpected("device description: " + rendering.error());
    RendererDescription description;
    description.udn = displayName(device->childText("UDN"));
    description.friendlyName = displayName(device->childText("friendlyName"));
    if (description.friendlyName.empty()) description.friendlyName = description.udn;
    if (description.friendlyName.empty()) description.friendlyName = location.host;
    description.avTransport = std::move(**transport);
    description.renderingControl = std::move(*rendering);
    return description;
  }
  return std::unexpected(std::string("device description: no MediaRenderer with an AVTransport service"));
}

}  // namespace tamsel::platform::cast
