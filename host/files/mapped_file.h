// MappedFile: a read-only memory map of a whole file (thin RAII over mmap).
//
// The mapping stays valid while the object lives, even if the file is
// replaced on disk (an atomic write renames a new file over it; the mapped
// one lives on until unmapped). Move-only; a mapped file may be read from any
// thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/status.h"

namespace bx {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps `path`. NotFound when it does not exist, IOError naming the file
  // otherwise; an empty file maps to an empty view.
  static Result<MappedFile> open(const std::filesystem::path& path);

  const char* data() const { return static_cast<const char*>(addr_); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }

 private:
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace bx
