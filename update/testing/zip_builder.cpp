/*
 * Writes the given members into a new zip file in the temporary folder with libzip, reads the
 * finished file back into a string and deletes it. Folders become directory entries, and files and
 * links become buffer entries; a link is a file entry whose content is its target and whose Unix
 * mode marks it as a link. When libzip refuses a step, the archive is discarded and a
 * std::runtime_error carries libzip's message.
 */
#include "update/testing/zip_builder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bx::renewal::testing {

std::string build_zip(const std::vector<ZipMember>& members) {
  // The process id plus a counter shared by every call keeps parallel test processes and repeated
  // calls from writing to the same path.
  static std::atomic<int> counter{0};
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("brivex-zip-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + ".zip");
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const ZipMember& m : members) {
    zip_int64_t index = -1;
    if (m.kind == ZipMember::Kind::kFolder) {
      index = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip keeps the buffer until zip_close; `members` outlives it.
      zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
      index = src ? zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
      // A source that zip_file_add did not take must be freed here; once added, the archive owns
      // it.
      if (index < 0 && src) zip_source_free(src);
    }
    if (index < 0) {
      const std::string why = zip_strerror(z);
      zip_discard(z);
      throw std::runtime_error("cannot add " + m.name + ": " + why);
    }
    if (m.kind == ZipMember::Kind::kSymlink) {
      // The Unix mode sits in the upper 16 bits of the external attributes, so S_IFLNK | 0777
      // shifted up marks the entry as a link.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  if (zip_close(z) != 0) {
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("zip_close failed: " + why);
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(file);
  return bytes.str();
}

}  // namespace bx::renewal::testing
