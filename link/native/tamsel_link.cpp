#include "link/native/tamsel_link.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

#include <openssl/crypto.h>

#include "link/native/log_forwarding.h"
#include "link/native/node_identity.h"
#include "link/native/node_ticket.h"
#include "link/transport/percent_text.h"

namespace tamsel::link::native {
namespace {

// A library-owned copy without NUL characters; an empty string when even that cannot be made.
char* toCString(std::string text) {
  std::erase(text, '\0');
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) copy = static_cast<char*>(std::calloc(1, 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void setError(char** errorOut, std::string text) {
  if (errorOut != nullptr) *errorOut = toCString(std::move(text));
}

std::expected<NodeTicket, std::string> parseTicketText(const char* text) {
  if (text == nullptr) return std::unexpected("null ticket");
  return parseTicket(replaceInvalidUTF8(text));
}

}  // namespace
}  // namespace tamsel::link::native

using namespace tamsel::link::native;

extern "C" void tamsel_link_set_log_callback(tamsel_link_log_callback callback, void* context, int32_t max_level) {
  setLogCallback(callback, context, max_level);
}

extern "C" bool tamsel_link_secret_endpoint_id(const uint8_t* secret, uint8_t* id_out) {
  if (secret == nullptr) return false;
  std::array<std::uint8_t, 32> copy{};
  std::copy_n(secret, copy.size(), copy.begin());
  const auto id = endpointIdOfSecret(copy);
  OPENSSL_cleanse(copy.data(), copy.size());
  if (id_out != nullptr) std::ranges::copy(id.bytes(), id_out);
  return true;
}

extern "C" bool tamsel_link_ticket_endpoint_id(const char* ticket, uint8_t* id_out, char** error_out) {
  const auto parsed = parseTicketText(ticket);
  if (!parsed) {
    setError(error_out, parsed.error());
    return false;
  }
  if (id_out != nullptr) std::ranges::copy(parsed->id.bytes(), id_out);
  return true;
}

extern "C" void tamsel_link_string_free(char* text) {
  if (text == nullptr) return;
  text[0] = '\0';
  std::free(text);
}
