#include "tools/key_derivation.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <array>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace bx::tools {
namespace {

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PctxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("RSA key: ") + what); }

BnPtr bn() {
  BnPtr b(BN_new());
  if (!b) fail("out of memory");
  return b;
}
BnPtr bn_word(unsigned long w) {
  BnPtr b = bn();
  BN_set_word(b.get(), w);
  return b;
}
BnPtr bn_copy(const BIGNUM* a) {
  BnPtr b(BN_dup(a));
  if (!b) fail("out of memory");
  return b;
}
BnPtr bn_bytes(const std::string& s) {
  BnPtr b(BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr));
  if (!b) fail("out of memory");
  return b;
}

// Integer.random: a number of exactly `bits` bits (top bit forced) or of at
// most `bits` bits; the top byte is read on its own, then the rest.
BnPtr random_bits(DeterministicRandom& rng, int bits, bool exact) {
  const int bytes_needed = (bits - 1) / 8 + 1;
  const int significant = 8 - (bytes_needed * 8 - bits);
  unsigned msb = static_cast<unsigned char>(rng.read(1)[0]);
  if (exact) msb |= 1u << (significant - 1);
  msb &= (1u << significant) - 1;
  std::string bytes(1, static_cast<char>(msb));
  bytes += rng.read(bytes_needed - 1);
  return bn_bytes(bytes);
}

// Integer.random_range(min_inclusive=2, max_inclusive=n-2): draws of the
// size of n-4 until one is <= n-4, then + 2.
BnPtr random_base(DeterministicRandom& rng, const BIGNUM* n) {
  BnPtr norm_max = bn_copy(n);
  BN_sub_word(norm_max.get(), 4);
  const int bits = BN_num_bits(norm_max.get());
  for (;;) {
    BnPtr c = random_bits(rng, bits, false);
    if (BN_cmp(c.get(), norm_max.get()) <= 0) {
      BN_add_word(c.get(), 2);
      return c;
    }
  }
}

// One Miller-Rabin base as the test draws it: again while it is 1 or n-1.
BnPtr draw_base(DeterministicRandom& rng, const BIGNUM* n, const BIGNUM* n_minus_1) {
  for (;;) {
    BnPtr b = random_base(rng, n);
    if (!BN_is_one(b.get()) && BN_cmp(b.get(), n_minus_1) != 0) return b;
  }
}

// Odd primes below 2000, for trial division.
const std::vector<unsigned>& small_primes() {
  static const std::vector<unsigned> primes = [] {
    std::vector<unsigned> out;
    for (unsigned c = 3; c < 2000; c += 2) {
      bool prime = true;
      for (unsigned p : out) {
        if (p * p > c) break;
        if (c % p == 0) { prime = false; break; }
      }
      if (prime) out.push_back(c);
    }
    return out;
  }();
  return primes;
}

bool has_small_factor(const BIGNUM* n) {
  for (unsigned p : small_primes())
    if (BN_mod_word(n, p) == 0) return true;
  return false;
}

// Newton's integer square root (floor).
BnPtr isqrt(const BIGNUM* a, BN_CTX* ctx) {
  if (BN_is_zero(a)) return bn_word(0);
  BnPtr x = bn();
  BN_set_bit(x.get(), (BN_num_bits(a) + 1) / 2);  // >= sqrt(a)
  BnPtr y = bn(), rem = bn();
  for (;;) {
    BN_div(y.get(), rem.get(), a, x.get(), ctx);
    BN_add(y.get(), y.get(), x.get());
    BN_rshift1(y.get(), y.get());
    if (BN_cmp(y.get(), x.get()) >= 0) return x;
    std::swap(x, y);
  }
}

bool is_perfect_square(const BIGNUM* n, BN_CTX* ctx) {
  BnPtr r = isqrt(n, ctx);
  BnPtr sq = bn();
  BN_sqr(sq.get(), r.get(), ctx);
  return BN_cmp(sq.get(), n) == 0;
}

// (a + b) / 2 mod n for a, b in [0, n): halving is exact after adding n to
// an odd sum, as the FIPS C.3.3 steps do it.
void half_mod(BIGNUM* r, const BIGNUM* n) {
  if (BN_is_odd(r)) BN_add(r, r, n);
  BN_rshift1(r, r);
}

// FIPS 186-4 C.3.3 Lucas test (P = 1, Q = (1 - D) / 4). All arithmetic is
// modulo n, so the result equals the signed computation's.
bool lucas_probable_prime(const BIGNUM* n, BN_CTX* ctx) {
  if (is_perfect_square(n, ctx)) return false;
  long d = 5;
  BnPtr dbn = bn();
  for (;;) {
    BN_set_word(dbn.get(), static_cast<unsigned long>(d < 0 ? -d : d));
    BN_set_negative(dbn.get(), d < 0);
    int js = BN_kronecker(dbn.get(), n, ctx);
    if (js == -2) fail("jacobi symbol");
    if (js == 0) return false;
    if (js == -1) break;
    d = d > 0 ? -(d + 2) : -(d - 2);
  }
  BnPtr dmod = bn();
  BN_nnmod(dmod.get(), dbn.get(), n, ctx);
  BnPtr k = bn_copy(n);
  BN_add_word(k.get(), 1);
  BnPtr u = bn_word(1), v = bn_word(1), ut = bn(), vt = bn(), t = bn();
  for (int i = BN_num_bits(k.get()) - 2; i >= 0; --i) {
    BN_mod_mul(ut.get(), u.get(), v.get(), n, ctx);
    BN_mod_sqr(vt.get(), u.get(), n, ctx);
    BN_mod_mul(vt.get(), vt.get(), dmod.get(), n, ctx);
    BN_mod_sqr(t.get(), v.get(), n, ctx);
    BN_mod_add(vt.get(), vt.get(), t.get(), n, ctx);
    half_mod(vt.get(), n);
    if (BN_is_bit_set(k.get(), i)) {
      BN_mod_add(u.get(), ut.get(), vt.get(), n, ctx);
      half_mod(u.get(), n);
      BN_mod_mul(t.get(), ut.get(), dmod.get(), n, ctx);
      BN_mod_add(v.get(), vt.get(), t.get(), n, ctx);
      half_mod(v.get(), n);
    } else {
      std::swap(u, ut);
      std::swap(v, vt);
    }
  }
  return BN_is_zero(u.get());
}

// test_probable_prime for a candidate of at least 890 bits: 4 Miller-Rabin
// rounds with drawn bases, then the Lucas test.
//
// A candidate with a prime factor below 2000 is composite; the reference
// finds that out in its first round, after drawing one base. We draw that
// base too (so the byte stream stays in step) and skip the exponentiation,
// which is most of the search's cost. The streams could only part if such a
// number were a strong liar for its first random base, a chance far below
// 2^-60 per key.
bool probable_prime(const BIGNUM* n, DeterministicRandom& rng, BN_CTX* ctx) {
  const int bits = BN_num_bits(n);
  const int rounds = bits < 1200 ? 4 : bits < 1700 ? 3 : bits < 3700 ? 2 : 1;
  BnPtr n1 = bn_copy(n);
  BN_sub_word(n1.get(), 1);
  if (has_small_factor(n)) {
    draw_base(rng, n, n1.get());
    return false;
  }
  BnPtr m = bn_copy(n1.get());
  int a = 0;
  while (!BN_is_odd(m.get())) {
    BN_rshift1(m.get(), m.get());
    ++a;
  }
  std::unique_ptr<BN_MONT_CTX, MontFree> mont(BN_MONT_CTX_new());
  if (!mont || !BN_MONT_CTX_set(mont.get(), n, ctx)) fail("montgomery context");
  BnPtr z = bn();
  for (int i = 0; i < rounds; ++i) {
    BnPtr base = draw_base(rng, n, n1.get());
    BN_mod_exp_mont(z.get(), base.get(), m.get(), n, ctx, mont.get());
    if (BN_is_one(z.get()) || BN_cmp(z.get(), n1.get()) == 0) continue;
    bool witness_passed = false;
    for (int j = 1; j < a; ++j) {
      BN_mod_sqr(z.get(), z.get(), n, ctx);
      if (BN_cmp(z.get(), n1.get()) == 0) { witness_passed = true; break; }
      if (BN_is_one(z.get())) return false;
    }
    if (!witness_passed) return false;
  }
  return lucas_probable_prime(n, ctx);
}

// gcd(c - 1, e) == 1 for a one-word e, through (c - 1) mod e: OpenSSL's
// BN_gcd is constant-time and would be most of the search's cost.
bool coprime_minus_one(const BIGNUM* c, BN_ULONG e) {
  const BN_ULONG r = BN_mod_word(c, e);
  return std::gcd(e, (r + e - 1) % e) == 1;
}

template <class Filter>
BnPtr generate_prime(DeterministicRandom& rng, int bits, BN_CTX* ctx, const Filter& filter) {
  for (;;) {
    BnPtr c = random_bits(rng, bits, true);
    BN_set_bit(c.get(), 0);
    if (!filter(c.get())) continue;
    if (probable_prime(c.get(), rng, ctx)) return c;
  }
}

}  // namespace

std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string DeterministicRandom::read(long n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n) + SHA256_DIGEST_LENGTH);
  while (out.size() < static_cast<std::size_t>(n)) {
    seed_ = sha256(seed_);
    ++digests_;
    out += seed_;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

RsaNumbers generate_rsa(DeterministicRandom& rng, int bits, unsigned long e_word) {
  if (bits < 1024) throw std::invalid_argument("RSA modulus length must be >= 1024");
  if (e_word % 2 == 0 || e_word < 3) throw std::invalid_argument("RSA public exponent must be odd and larger than 2");
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) fail("out of memory");
  BnPtr e = bn_word(e_word);
  BnPtr d = bn_word(1), n = bn_word(1), p, q;
  BnPtr half = bn();
  BN_set_bit(half.get(), bits / 2);
  while (BN_num_bits(n.get()) != bits && BN_cmp(d.get(), half.get()) < 0) {
    const int size_q = bits / 2, size_p = bits - size_q;
    BnPtr t = bn();
    BN_set_bit(t.get(), 2 * size_q - 1);
    BnPtr min_q = isqrt(t.get(), ctx.get());
    BnPtr min_p = bn_copy(min_q.get());
    if (size_q != size_p) {
      BN_zero(t.get());
      BN_set_bit(t.get(), 2 * size_p - 1);
      min_p = isqrt(t.get(), ctx.get());
    }
    p = generate_prime(rng, size_p, ctx.get(), [&](const BIGNUM* c) {
      return BN_cmp(c, min_p.get()) > 0 && coprime_minus_one(c, e_word);
    });
    BnPtr min_distance = bn();
    BN_set_bit(min_distance.get(), bits / 2 - 100);
    BnPtr diff = bn();
    q = generate_prime(rng, size_q, ctx.get(), [&](const BIGNUM* c) {
      if (BN_cmp(c, min_q.get()) <= 0 || !coprime_minus_one(c, e_word)) return false;
      BN_sub(diff.get(), c, p.get());
      BN_set_negative(diff.get(), 0);
      return BN_cmp(diff.get(), min_distance.get()) > 0;
    });
    BN_mul(n.get(), p.get(), q.get(), ctx.get());
    BnPtr p1 = bn_copy(p.get()), q1 = bn_copy(q.get()), g = bn(), lcm = bn(), rem = bn();
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    BN_gcd(g.get(), p1.get(), q1.get(), ctx.get());
    BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get());
    BN_div(lcm.get(), rem.get(), lcm.get(), g.get(), ctx.get());
    if (!BN_mod_inverse(d.get(), e.get(), lcm.get(), ctx.get())) fail("no inverse of e");
  }
  if (BN_cmp(p.get(), q.get()) > 0) std::swap(p, q);
  return RsaNumbers{std::move(n), std::move(e), std::move(d), std::move(p), std::move(q)};
}

PkeyPtr to_pkey(const RsaNumbers& k) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  BnPtr p1 = bn_copy(k.p.get()), q1 = bn_copy(k.q.get()), dp = bn(), dq = bn(), qinv = bn();
  BN_sub_word(p1.get(), 1);
  BN_sub_word(q1.get(), 1);
  BN_mod(dp.get(), k.d.get(), p1.get(), ctx.get());
  BN_mod(dq.get(), k.d.get(), q1.get(), ctx.get());
  if (!BN_mod_inverse(qinv.get(), k.q.get(), k.p.get(), ctx.get())) fail("no inverse of q");
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, k.n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, k.e.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, k.d.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()))
    fail("parameters");
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PctxFree> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
      EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0)
    fail("assembling the key");
  return PkeyPtr(raw);
}

PkeyPtr keypair_from_text(std::string_view key_text) {
  DeterministicRandom rng(sha256(key_text));
  return to_pkey(generate_rsa(rng));
}

}  // namespace bx::tools
