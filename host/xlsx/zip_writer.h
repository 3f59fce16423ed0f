// Writing a zip archive entry by entry, each entry deflated as its bytes
// arrive, so an entry of any size passes through a bounded buffer.
//
// The archive is the plain (not Zip64) form every office program opens:
// each local header is written with zero sizes and filled in once its entry
// is complete (the file is seekable), so no entry carries the Zip64 extra
// field or a data descriptor. An entry or archive past the plain form's
// limits (4 GiB, 65,535 entries) fails with a clear message instead of
// being written in a form some programs refuse. Names are stored as UTF-8.
//
// Not thread-safe. Errors are sticky: after the first failure every call
// returns it and the file must be discarded by the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace bx {

class ZipWriter {
 public:
  // Creates (truncates) `path`; `level` is zlib's 1..9. A failure to
  // create the file is in status() and returned by every call.
  ZipWriter(const std::string& path, int level);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // Closes the file without finishing the archive when close() was not called.
  ~ZipWriter();

  const Status& status() const { return error_; }

  // Starts an entry; the previous one must be finished.
  Status begin(std::string_view name);
  // Adds bytes to the current entry.
  Status write(std::string_view bytes);
  // Completes the current entry (its header gets its sizes and checksum).
  Status finish_entry();
  // Writes the central directory and closes the file.
  Status close();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
  };
  Status fail(const std::string& why);
  Status put(const void* data, std::size_t n);
  Status deflate_some(bool finish, const unsigned char* in, std::size_t n);

  std::FILE* f_ = nullptr;
  int level_ = 1;
  std::string path_;
  void* z_ = nullptr;  // z_stream of the open entry
  std::vector<Entry> entries_;
  std::vector<unsigned char> out_;
  std::uint64_t pos_ = 0;
  std::uint16_t dos_time_ = 0, dos_date_ = 0;
  Status error_;
};

}  // namespace bx
