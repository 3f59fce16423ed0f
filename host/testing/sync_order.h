// Test helper: records the flushes and renames an atomic write makes (by
// wrapping the real calls of host/files/atomic_file.h for the object's lifetime),
// each with the file it applied to, so a test can check that the data is on
// disk before the new file takes the target's name and that the folder is
// flushed after. Header-only; tests only; one recorder at a time.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/files/atomic_file.h"

namespace bx::testing {

class SyncRecorder {
 public:
  struct Call {
    std::string what;  // "fsync" or "rename"
    ino_t inode = 0;   // of the file flushed or renamed
    bool folder = false;
  };

  SyncRecorder() : saved_(atomic_file_calls()) {
    calls().clear();
    atomic_file_calls().fsync = &fsync_call;
    atomic_file_calls().rename = &rename_call;
  }
  ~SyncRecorder() { atomic_file_calls() = saved_; }
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  const std::vector<Call>& recorded() const { return calls(); }

  // "" when the calls show a durable replacement of `target`: the file that
  // now is `target` was flushed, then renamed into place, then the folder
  // holding it flushed; else what is missing or out of order.
  std::string check(const std::filesystem::path& target) const {
    struct stat t {}, d {};
    if (::stat(target.c_str(), &t) != 0) return "target missing";
    std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    if (::stat(dir.c_str(), &d) != 0) return "folder missing";
    int flushed = -1, renamed = -1, folder = -1;
    const auto& c = calls();
    for (int i = 0; i < static_cast<int>(c.size()); ++i) {
      if (c[i].what == "fsync" && !c[i].folder && c[i].inode == t.st_ino && flushed < 0) flushed = i;
      if (c[i].what == "rename" && c[i].inode == t.st_ino) renamed = i;
      if (c[i].what == "fsync" && c[i].folder && c[i].inode == d.st_ino) folder = i;
    }
    if (renamed < 0) return "the new file was not renamed over the target";
    if (flushed < 0) return "the new file was never flushed";
    if (flushed > renamed) return "the new file was flushed only after the rename";
    if (folder < 0) return "the folder was not flushed";
    if (folder < renamed) return "the folder was flushed before the rename";
    return "";
  }

 private:
  static std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
  }
  static int fsync_call(int fd) {
    struct stat st {};
    Call call{"fsync"};
    if (::fstat(fd, &st) == 0) {
      call.inode = st.st_ino;
      call.folder = S_ISDIR(st.st_mode);
    }
    calls().push_back(call);
    return ::fsync(fd);
  }
  static int rename_call(const char* from, const char* to) {
    struct stat st {};
    Call call{"rename"};
    if (::stat(from, &st) == 0) call.inode = st.st_ino;
    calls().push_back(call);
    return ::rename(from, to);
  }

  AtomicFileCalls saved_;
};

}  // namespace bx::testing
