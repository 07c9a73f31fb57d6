#include "link/quic/ed25519_point.h"

#include <array>
#include <memory>

#include <openssl/bn.h>

namespace tamsel::link::quic {

namespace {

struct BNDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BN = std::unique_ptr<BIGNUM, BNDeleter>;

BN number() { return BN(BN_new()); }

}  // namespace

bool isEd25519Point(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32) return false;
  std::array<std::uint8_t, 32> yBytes{};
  std::copy(bytes.begin(), bytes.end(), yBytes.begin());
  const bool sign = (yBytes[31] & 0x80) != 0;
  yBytes[31] &= 0x7f;

  const std::unique_ptr<BN_CTX, BNDeleter> ctx(BN_CTX_new());
  BN p = number(), y = number(), d = number(), u = number(), v = number(), x2 = number(), t = number();
  // p = 2^255 - 19; d = -121665 / 121666 (mod p)
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_lebin2bn(yBytes.data(), static_cast<int>(yBytes.size()), y.get());
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  BN_set_word(t.get(), 121666);
  BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get());
  BN_mul_word(d.get(), 121665);
  BN_sub(d.get(), p.get(), d.get());
  BN_nnmod(d.get(), d.get(), p.get(), ctx.get());

  // x^2 = (y^2 - 1) / (d y^2 + 1); the point exists when that is a square (v is never 0: d is no square)
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
  BN_copy(u.get(), t.get());
  BN_sub_word(u.get(), 1);
  BN_nnmod(u.get(), u.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_add_word(v.get(), 1);
  BN_nnmod(v.get(), v.get(), p.get(), ctx.get());
  BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
  if (BN_is_zero(x2.get())) return !sign;  // x = 0 has no negative form
  // Euler's criterion: x2^((p-1)/2) is 1 for a square
  BN_copy(t.get(), p.get());
  BN_sub_word(t.get(), 1);
  BN_rshift1(t.get(), t.get());
  BN_mod_exp(t.get(), x2.get(), t.get(), p.get(), ctx.get());
  return BN_is_one(t.get());
}

}  // namespace tamsel::link::quic
