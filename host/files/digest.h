// SHA-256 digests of file contents, for the trust list (host/trust.h): the
// digest that decides whether a workbook is trusted must be that of the very
// bytes calculated, so it is taken from the bytes read (Sha256) or through a
// descriptor already open on them (descriptor_digest()), never by opening
// the path again.
//
// Thread-compatible: one Sha256 per user; the functions share no state.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx {

// A running SHA-256 (OpenSSL's).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything given, in lower-case hex. Ends the digest: no
  // update() after it.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The SHA-256 of what the open descriptor `fd` holds from its first byte to
// its end, read with pread (its offset is left alone). IOError naming `what`
// when it cannot be read.
Result<std::string> descriptor_digest(int fd, const std::string& what);

// The SHA-256 of a regular file's content, in lower-case hex (opened as an
// InputFile: no FIFO or device). IOError when unreadable.
Result<std::string> file_digest(const std::filesystem::path& file);

}  // namespace bx
