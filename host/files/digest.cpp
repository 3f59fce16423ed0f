/*
 * Computes SHA-256 through OpenSSL's EVP interface. The OpenSSL context sits behind Sha256's
 * private Context, so the header needs no OpenSSL include. Callers feed bytes with update() and
 * call hex() once at the end. descriptor_digest() hashes an open descriptor from offset zero in 64
 * KiB blocks, and file_digest() opens the path as an InputFile and passes its descriptor on.
 */
#include "host/files/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/files/input_file.h"

namespace bx {

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  // A null context from a failed allocation, or a failed init, throws, so every constructed Sha256
  // holds a ready context.
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md.get(), md, &n);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High nibble first: a byte 0xA7 gives "a" then "7", so the 32-byte digest becomes 64
    // characters.
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

Result<std::string> descriptor_digest(int fd, const std::string& what) {
  Sha256 sha;
  char buf[1 << 16];
  off_t at = 0;
  while (true) {
    // pread reads at `at` and leaves the descriptor's own offset untouched. EINTR retries the same
    // block, and a zero return is the end.
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("cannot read " + what + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    sha.update(std::string_view(buf, static_cast<std::size_t>(n)));
    at += n;
  }
  return sha.hex();
}

Result<std::string> file_digest(const std::filesystem::path& file) {
  auto in = InputFile::open(file, file.string());
  if (!in.ok()) return Status::IOError("cannot read " + file.string());
  return descriptor_digest(in->fd(), file.string());
}

}  // namespace bx
