#include "platform/net/net_error.h"

#include <cstring>

namespace tamsel::platform::net {

std::string NetError::description() const {
  std::string text = step;
  if (!address.empty()) text += " " + address;
  text += ": ";
  const char* name = code > 0 ? strerrorname_np(code) : nullptr;
  if (name != nullptr && detail.empty()) {
    text += name;
  } else if (detail.empty()) {
    text += "error " + std::to_string(code);
  } else {
    text += detail + (code != 0 ? " (" + std::to_string(code) + ")" : "");
  }
  return text;
}

}  // namespace tamsel::platform::net
