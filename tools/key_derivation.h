// Key pairs derived from a key text: the same text gives the same 2048-bit
// RSA key pair on every machine and in every release.
//
// The derivation is fixed once and for all (records encrypted earlier must
// stay readable): the key text's UTF-8 bytes hashed with SHA-256 seed a
// DeterministicRandom, and the prime search draws every candidate and every
// Miller-Rabin base from it in the order of the FIPS 186-4 B.3.1 search of
// pycryptodome 3.11 (`RSA.generate(2048, randfunc=...)`, e = 65537): a
// candidate of exact size with its low bit set, the size and gcd(p-1, e)
// filters, 4 Miller-Rabin rounds with random bases (a base of 1 or n-1 is
// drawn again), then a Lucas test; q must also lie at least 2^924 from p.
// Do not swap this for a library's own key generation: its search differs
// (and may change between releases), so the key pairs would not match.
//
// A key text is exactly as strong as it is hard to guess: anyone who guesses
// it derives the same private key. Key texts are never logged.
//
// Thread-compatible: each derivation owns its byte source; concurrent
// derivations share nothing.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bx::tools {

// A byte source on a SHA-256 chain. Every read() starts on a fresh digest:
// the state is replaced by SHA-256(state) and each new state is appended to
// the output until n bytes are there; the rest of the last digest is thrown
// away. So two reads of 10 bytes give the first 10 bytes of digests 1 and 2.
class DeterministicRandom {
 public:
  explicit DeterministicRandom(std::string seed) : seed_(std::move(seed)) {}
  // Exactly n bytes; empty (and no digest computed) for n <= 0.
  std::string read(long n);
  // Digests computed so far.
  std::uint64_t digests() const { return digests_; }
  const std::string& state() const { return seed_; }

 private:
  std::string seed_;
  std::uint64_t digests_ = 0;
};

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The numbers of a generated key, p < q as pycryptodome orders them.
struct RsaNumbers {
  BnPtr n, e, d, p, q;
};

// The B.3.1 search over `rng`. REQUIRES: bits >= 1024, e odd and >= 3.
RsaNumbers generate_rsa(DeterministicRandom& rng, int bits = 2048, unsigned long e = 65537);

// The key pair of a key text (its UTF-8 bytes, used unchanged: no trimming,
// case folding or normalisation). Throws std::runtime_error only when
// OpenSSL fails to assemble the key.
PkeyPtr keypair_from_text(std::string_view key_text);

// The private key as an OpenSSL key. Throws std::runtime_error on failure.
PkeyPtr to_pkey(const RsaNumbers& k);

// SHA-256 of bytes.
std::string sha256(std::string_view data);

}  // namespace bx::tools
