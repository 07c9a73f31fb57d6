#pragma once
// Bytes as GnuTLS takes them: its datum holds a pointer to non-const data that it only reads.
#include <cstdint>
#include <span>

#include <gnutls/gnutls.h>

namespace tamsel::link::quic {

inline gnutls_datum_t gnutlsDatum(std::span<const std::uint8_t> bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

}  // namespace tamsel::link::quic
