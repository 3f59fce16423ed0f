// Opening files the user names as input (workbooks, the config file, answers
// files) without being stalled or flooded by what is not a plain file.
//
// A path is opened with O_NONBLOCK, so that a FIFO with no writer or a
// device cannot make the open wait, and then checked with fstat on the open
// descriptor (no race between the check and the use): only a regular file
// is accepted. Reading is bounded by a size given by the caller, checked
// before anything is read and again while reading (a file that grows).
// Errors are one line naming the file as `what` says ("config file /x.json").
// Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx {

// An open descriptor of a regular file; closed with the object. Move-only.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path` for reading. NotFound when it does not exist;
  // InvalidArgument when it is a folder, a FIFO, a socket or a device;
  // IOError with the system's reason otherwise. The descriptor is left in
  // blocking mode (a regular file never blocks anyway).
  static Result<InputFile> open(const std::filesystem::path& path, const std::string& what);

  int fd() const { return fd_; }
  // Size when opened.
  std::size_t size() const { return size_; }
  // Gives the descriptor up to the caller (who closes it).
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  friend Result<InputFile> copy_to_end(const InputFile&, const std::string&, std::size_t,
                                       const std::filesystem::path&, const std::function<void(std::string_view)>&);
  int fd_ = -1;
  std::size_t size_ = 0;
};

// The whole content of a regular file of at most `max_bytes`; larger files
// are refused (InvalidArgument "<what> is larger than N MB") before they are
// read. Other failures as InputFile::open.
Result<std::string> read_input_file(const std::filesystem::path& path, const std::string& what, std::size_t max_bytes);

// What `file` holds from its descriptor's offset to its end, refused as
// read_input_file() refuses when its size passes `max_bytes` (before
// anything is read, or as soon as a file that grew since it was opened
// does); IOError naming `what` when a read fails.
Result<std::string> read_to_end(const InputFile& file, const std::string& what, std::size_t max_bytes);

// The same bytes copied, as they are read, into a file of `folder` (made
// 0700 when missing) that has no name: made without one where the file
// system allows it, else removed at once. Only this process holds it open,
// and it goes with its last descriptor, so nothing done to the original or
// at its path afterwards changes the copy, which takes room on disk instead
// of memory. `each` is given every piece as it is read. Refused as
// read_to_end() refuses; IOError naming `what` when a read fails, or the
// folder when the copy cannot be made or written. The copy's offset is 0.
Result<InputFile> copy_to_end(const InputFile& file, const std::string& what, std::size_t max_bytes,
                              const std::filesystem::path& folder,
                              const std::function<void(std::string_view)>& each);

}  // namespace bx
