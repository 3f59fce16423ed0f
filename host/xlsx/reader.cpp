#include "host/xlsx/reader.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "core/bulk.h"
#include "host/files/input_file.h"
#include "host/settings.h"
#include "host/xlsx/drawing.h"
#include "host/xlsx/cell_metadata.h"
#include "host/xlsx/package.h"
#include "host/xlsx/sheet_reader.h"
#include "host/xlsx/styles.h"
#include "host/xlsx/xml_scan.h"

namespace bx {

namespace {

using xml::Token;

constexpr unsigned char kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The metadata part is read and rewritten whole: its few records (one per
// kind of cell metadata, not per cell) take kilobytes in real workbooks.
constexpr std::size_t kMaxMetadataBytes = std::size_t{8} << 20;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a zip entry's name is a part name that stays inside the package:
// not absolute ("/x", "C:x", "\\x") and without ".." segments. Other
// entries are not parts; they are neither read nor carried into a save.
bool inside_package(std::string_view entry) {
  if (entry.empty() || entry[0] == '/' || entry[0] == '\\') return false;
  if (entry.size() >= 2 && entry[1] == ':') return false;
  std::size_t i = 0;
  while (i <= entry.size()) {
    std::size_t s = entry.find_first_of("/\\", i);
    if (s == std::string_view::npos) s = entry.size();
    if (entry.substr(i, s - i) == "..") return false;
    i = s + 1;
  }
  return true;
}

// Owns an open zip archive.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Reads up to `n` bytes at `offset` of the package file (fewer at its end);
// false when the file cannot be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, std::string* out)>;

std::uint64_t little_endian(std::string_view b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Where an entry of the archive lies in the file: from its local header to
// the end of its data.
struct EntrySpan {
  std::uint64_t begin = 0, end = 0;
  std::string name;  // as the central directory has it (raw bytes)
  std::uint64_t compressed = 0;
};

// The entries of the archive as its central directory lists them (the last
// end-of-directory record of the file, zip64 included), each with the span
// its local header and data take; nullopt when the directory cannot be read.
std::optional<std::vector<EntrySpan>> entry_spans(const ReadAt& read_at, std::uint64_t file_size) {
  constexpr std::size_t kEnd = 22;  // end-of-directory record without its comment
  if (file_size < kEnd) return std::nullopt;
  const std::uint64_t tail_at = file_size - std::min<std::uint64_t>(file_size, kEnd + 0xFFFF);
  std::string tail;
  if (!read_at(tail_at, static_cast<std::size_t>(file_size - tail_at), &tail) || tail.size() < kEnd)
    return std::nullopt;
  std::size_t eocd = std::string_view::npos;
  for (std::size_t at = tail.size() - kEnd + 1; at-- > 0;)
    if (tail.compare(at, 4, "PK\x05\x06") == 0) {
      eocd = at;
      break;
    }
  if (eocd == std::string_view::npos) return std::nullopt;
  std::uint64_t count = little_endian(tail, eocd + 10, 2);
  std::uint64_t dir_size = little_endian(tail, eocd + 12, 4);
  std::uint64_t dir_at = little_endian(tail, eocd + 16, 4);
  if ((count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_at == 0xFFFFFFFF) && eocd >= 20 &&
      tail.compare(eocd - 20, 4, "PK\x06\x07") == 0) {
    std::string z64;
    if (!read_at(little_endian(tail, eocd - 20 + 8, 8), 56, &z64) || z64.size() < 56 ||
        z64.compare(0, 4, "PK\x06\x06") != 0)
      return std::nullopt;
    count = little_endian(z64, 32, 8);
    dir_size = little_endian(z64, 40, 8);
    dir_at = little_endian(z64, 48, 8);
  }
  if (dir_at > file_size || dir_size > file_size - dir_at) return std::nullopt;
  std::string dir;
  if (!read_at(dir_at, static_cast<std::size_t>(dir_size), &dir) || dir.size() != dir_size) return std::nullopt;
  std::vector<EntrySpan> out;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + 46 > dir.size() || dir.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
    EntrySpan e;
    e.compressed = little_endian(dir, at + 20, 4);
    const std::uint64_t size = little_endian(dir, at + 24, 4);
    const std::size_t name_len = little_endian(dir, at + 28, 2), extra_len = little_endian(dir, at + 30, 2),
                      comment_len = little_endian(dir, at + 32, 2);
    e.begin = little_endian(dir, at + 42, 4);
    if (at + 46 + name_len + extra_len + comment_len > dir.size()) return std::nullopt;
    e.name = dir.substr(at + 46, name_len);
    // zip64: the fields that overflowed, in this order, in the extra field 1.
    for (std::size_t x = at + 46 + name_len, x_end = x + extra_len; x + 4 <= x_end;) {
      const std::size_t id = little_endian(dir, x, 2), len = little_endian(dir, x + 2, 2);
      if (x + 4 + len > x_end) break;
      if (id == 1) {
        std::size_t f = x + 4;
        auto wide = [&](std::uint64_t* v) {
          if (*v != 0xFFFFFFFF || f + 8 > x + 4 + len) return;
          *v = little_endian(dir, f, 8);
          f += 8;
        };
        std::uint64_t unpacked = size;
        wide(&unpacked);
        wide(&e.compressed);
        wide(&e.begin);
      }
      x += 4 + len;
    }
    at += 46 + name_len + extra_len + comment_len;
    // The data starts past the local header's own name and extra field.
    std::string local;
    std::uint64_t header = 30;
    if (read_at(e.begin, 30, &local) && local.size() == 30 && local.compare(0, 4, "PK\x03\x04") == 0)
      header += little_endian(local, 26, 2) + little_endian(local, 28, 2);
    e.end = e.begin + header + e.compressed;
    if (e.end < e.begin) return std::nullopt;
    out.push_back(std::move(e));
  }
  return out;
}

bool is_xml_part(const std::string& part) {
  return part.size() > 4 && (lower(part.substr(part.size() - 4)) == ".xml" ||
                             lower(part.substr(part.size() - 5)) == ".rels");
}

// Parts whose text reaches cells or names, which must be valid text
// (anything else would be written back as a file that is not XML).
bool holds_text(const std::string& part) {
  const std::string lp = lower(part);
  return lp.rfind("xl/worksheets/", 0) == 0 || lp.find("sharedstrings") != std::string::npos ||
         lp.find("workbook") != std::string::npos || lp.find("styles") != std::string::npos ||
         lp.find("_rels/") != std::string::npos || lp == "[content_types].xml";
}

std::string declared_mismatch(std::uint64_t declared, std::uint64_t held) {
  return "it declares " + std::to_string(declared) + " bytes but holds " + std::to_string(held);
}

// Reads one zip entry `piece` bytes at a time, held to the size it
// declares: one that gives more is refused as soon as it does (the limits
// are checked against the sizes declared, before anything is unpacked).
class EntryReader : public XlsxPartReader {
 public:
  EntryReader(zip_t* zip, zip_int64_t index, bool declared, std::uint64_t declared_size, std::size_t piece)
      : declared_(declared), declared_size_(declared_size), piece_(std::max<std::size_t>(piece, 1)) {
    f_ = zip_fopen_index(zip, index, 0);
    if (!f_) open_error_ = zip_strerror(zip);
  }
  ~EntryReader() override { close(); }
  void close() {
    if (f_) zip_fclose(f_);
    f_ = nullptr;
  }
  bool read(std::string* out, std::string* error) override {
    if (!f_) {
      if (!open_error_.empty()) *error = "cannot unpack it (" + open_error_ + ")";
      open_error_.clear();
      return false;
    }
    const std::size_t old = out->size();
    out->resize(old + piece_);
    zip_int64_t got = zip_fread(f_, out->data() + old, piece_);
    out->resize(old + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0)));
    if (got <= 0) {
      if (got < 0) *error = std::string("it is damaged (") + zip_file_strerror(f_) + ")";
      else if (declared_ && held_ != declared_size_)
        *error = "it is damaged (" + declared_mismatch(declared_size_, held_) + ")";
      close();
      return false;
    }
    held_ += static_cast<std::uint64_t>(got);
    if (declared_ && held_ > declared_size_) {
      out->resize(old);
      *error = "it is damaged (it declares " + std::to_string(declared_size_) + " bytes but holds more)";
      close();
      return false;
    }
    return true;
  }

 private:
  zip_file_t* f_ = nullptr;
  std::string open_error_;
  bool declared_;
  std::uint64_t declared_size_, held_ = 0;
  std::size_t piece_;
};

// The open archive: read by the reader, then kept by the workbook's
// package for the parts left in it (read on the host thread only).
class ZipArchive : public XlsxArchive {
 public:
  // `bytes`: the file in memory that `zip` reads, kept alive with it.
  ZipArchive(zip_t* zip, std::shared_ptr<const std::string> bytes) : zip_(zip), bytes_(std::move(bytes)) {}
  zip_t* zip() const { return zip_.get(); }
  void add(const std::string& part, zip_int64_t index, bool declared, std::uint64_t size) {
    entries_[part] = {index, declared, size};
  }
  std::unique_ptr<XlsxPartReader> open(const std::string& part) override {
    auto it = entries_.find(part);
    if (it == entries_.end()) return nullptr;
    return std::make_unique<EntryReader>(zip_.get(), it->second.index, it->second.declared, it->second.size,
                                         kCopyPieceBytes);
  }

 private:
  static constexpr std::size_t kCopyPieceBytes = std::size_t{256} << 10;
  struct Where {
    zip_int64_t index;
    bool declared;
    std::uint64_t size;
  };
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::shared_ptr<const std::string> bytes_;
  std::map<std::string, Where> entries_;
};

// The parts of the package by name, unpacked when first asked for (or
// streamed, never held whole); a lookup ignores letter case as the package
// format does. XML parts come out as UTF-8. Unpacked bytes count against
// the options' cap, streamed ones as they are read.
class Package {
 public:
  Package(const std::string& name, const XlsxReadOptions& opt) : name_(name), opt_(opt) {}

  // Lists the entries of a zip archive read from `src` (taken over), whose
  // file `read_at` reads and which is `file_size` bytes long; `bytes`, when
  // the file is in memory, holds what `src` reads.
  Status open_zip(zip_source_t* src, const ReadAt& read_at, std::uint64_t file_size,
                  std::shared_ptr<const std::string> bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_t* opened = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!opened) {
      zip_source_free(src);
      std::string why = zip_error_strerror(&err);
      zip_error_fini(&err);
      return Status::Corruption(name_ + " is not a valid .xlsx file (not a readable zip package: " + why + ")");
    }
    zip_error_fini(&err);
    archive_ = std::make_shared<ZipArchive>(opened, std::move(bytes));
    zip_t* const zip = archive_->zip();
    zip_int64_t n = zip_get_num_entries(zip, 0);
    if (n <= 0) return Status::Corruption(name_ + " is not a valid .xlsx file (empty zip package)");
    if (n > 100000) return Status::Corruption(name_ + ": too many parts in the package");
    if (Status s = check_spans(n, read_at, file_size); !s.ok()) return s;
    std::uint64_t declared_total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
      std::string entry = st.name;
      if (entry.empty() || entry.back() == '/' || !inside_package(entry)) continue;
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return Status::Unsupported(name_ + " is password-protected; save it without a password and try again");
      // A package's parts are stored or deflated. Other methods (bzip2, xz)
      // repeat over far longer stretches than deflate's 32 KB, which the
      // bounds on what a few megabytes may unpack to rely on.
      if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return Status::Corruption(name_ + " is not a valid .xlsx file (part " + entry +
                                  " is compressed by a method other than deflate)");
      Entry& e = parts_[entry];
      e.index = i;
      e.declared = (st.valid & ZIP_STAT_SIZE) != 0;
      e.declared_size = e.declared ? st.size : 0;
      archive_->add(entry, i, e.declared, e.declared_size);
      // A part must hold what it declares (checked as it is unpacked), so
      // declared sizes over the cap are refused before anything is read.
      declared_total += e.declared_size;
      if (declared_total > opt_.max_total_bytes)
        return Status::Corruption(name_ + ": " + over_limit() + " (its parts up to " + entry + " declare " +
                                  std::to_string(declared_total) + " bytes)");
    }
    index();
    return Status::Ok();
  }

  // Every entry's bytes are its own: entries whose local headers or data
  // share bytes of the file (several names for one deflated stream, or one
  // entry's data holding the next) would each unpack what the file holds
  // once. The central directory is read as the archive read it.
  Status check_spans(zip_int64_t n, const ReadAt& read_at, std::uint64_t file_size) {
    const std::string invalid = name_ + " is not a valid .xlsx file (";
    auto spans = entry_spans(read_at, file_size);
    bool same = spans && spans->size() == static_cast<std::size_t>(n);
    for (zip_int64_t i = 0; same && i < n; ++i) {
      const char* raw = zip_get_name(archive_->zip(), i, ZIP_FL_ENC_RAW);
      zip_stat_t st;
      zip_stat_init(&st);
      same = raw && (*spans)[i].name == raw && zip_stat_index(archive_->zip(), i, 0, &st) == 0 &&
             (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size == (*spans)[i].compressed;
    }
    if (!same) return Status::Corruption(invalid + "its zip directory cannot be read)");
    std::vector<const EntrySpan*> by_place;
    for (const auto& e : *spans) by_place.push_back(&e);
    std::sort(by_place.begin(), by_place.end(), [](const EntrySpan* a, const EntrySpan* b) { return a->begin < b->begin; });
    const EntrySpan* furthest = nullptr;  // of those before, the one that ends last
    for (const EntrySpan* e : by_place) {
      if (furthest && e->begin < furthest->end)
        return Status::Corruption(invalid + "its zip entries " + furthest->name + " and " + e->name +
                                  " overlap in the file)");
      if (!furthest || e->end > furthest->end) furthest = e;
    }
    return Status::Ok();
  }

  // Parts already unpacked.
  void set_parts(std::map<std::string, std::string> parts) {
    for (auto& [k, v] : parts)
      if (inside_package(k)) parts_[k].data = std::move(v);
    index();
  }

  bool has(const std::string& name) const { return parts_.count(actual_name(name)) > 0; }
  // The size the part declares (0 when it declares none or is given unpacked).
  std::uint64_t declared_size(const std::string& name) const {
    auto it = parts_.find(actual_name(name));
    return it == parts_.end() ? 0 : it->second.declared_size;
  }
  std::string actual_name(const std::string& name) const {
    if (parts_.count(name)) return name;
    auto lit = lower_.find(lower(name));
    return lit == lower_.end() ? name : lit->second;
  }

  // *out: the part's bytes (nullptr when there is no such part). A part
  // that cannot be unpacked or is not text as it should be fails, naming
  // the file and the part. A part past `limit` bytes fails as too large,
  // before it is unpacked when it declares so, else as soon as that shows.
  // `setting`, when given, names the setting that sets the limit.
  Status get(const std::string& name, const std::string** out, std::size_t limit = SIZE_MAX,
             const char* setting = nullptr) {
    *out = nullptr;
    auto it = parts_.find(actual_name(name));
    if (it == parts_.end()) return Status::Ok();
    Entry& e = it->second;
    if (e.declared_size > limit || e.data.size() > limit) return too_large(it->first, limit, setting);
    if (!e.ready) {
      if (e.index >= 0)
        if (Status s = unpack(it->first, e, limit, setting); !s.ok()) return s;
      if (is_xml_part(it->first))
        if (Status s = xml::to_utf8_document(&e.data, holds_text(it->first)); !s.ok())
          return Status::Corruption(name_ + ": part " + it->first + " is broken: " + s.message());
      e.ready = true;
    }
    *out = &e.data;
    return Status::Ok();
  }

  // The bytes of a part got before, moved out: the part is carried to the
  // writer as "" (as a streamed one), so that it is held once.
  std::string take(const std::string& name) {
    auto it = parts_.find(actual_name(name));
    if (it == parts_.end()) return {};
    it->second.streamed = true;
    return std::move(it->second.data);
  }

  // The XML part `name` (which must exist) read in pieces of the options'
  // size, as UTF-8; its bytes are not kept. The source's failures name the
  // cause but not the file or the part.
  std::unique_ptr<xml::TextSource> stream(const std::string& name) {
    auto it = parts_.find(actual_name(name));
    Entry& e = it->second;
    e.streamed = true;
    if (e.ready) return std::make_unique<xml::StringSource>(e.data, opt_.piece_bytes);
    std::unique_ptr<xml::TextSource> raw;
    if (e.index < 0) raw = std::make_unique<xml::StringSource>(e.data, opt_.piece_bytes);
    else raw = std::make_unique<EntrySource>(this, e);
    auto text = xml::utf8_source(std::move(raw), holds_text(it->first));
    // Unpacked and checked on a second processor, when there is one, while
    // the pieces before are scanned. (The archive and the byte count are
    // then that thread's until the source is gone.)
    if (e.index >= 0 && usable_processors() > 1) return xml::read_ahead(std::move(text), 2);
    return text;
  }

  // Checks the start of every XML part not streamed (those the scanner
  // read whole, as they were unpacked) for a document type declaration, a
  // part not yet unpacked unpacked only as far as its root element.
  Status check_prologs() {
    constexpr std::size_t kPrologPiece = 4096;
    for (auto& [k, e] : parts_) {
      if (e.streamed) continue;
      const std::string lk = lower(k);
      if (!is_xml_part(k) && !(lk.size() > 4 && lk.compare(lk.size() - 4, 4, ".vml") == 0)) continue;
      std::unique_ptr<xml::TextSource> raw;
      if (e.ready || e.index < 0) raw = std::make_unique<xml::StringSource>(e.data, kPrologPiece);
      else raw = std::make_unique<EntrySource>(this, e, kPrologPiece);
      auto text = xml::utf8_source(std::move(raw), false);
      const xml::DocumentCheck check = xml::check_prolog(text.get());
      // Only a refusal counts (and the bytes unpacked): what else a part
      // carried unread holds is its readers' to judge, as before.
      if (check.refused) return Status::Corruption(name_ + ": part " + k + " " + check.problem);
      if (check.problem.find("xlsx.max_unpacked_mb") != std::string::npos)
        return Status::Corruption(name_ + ": " + check.problem);
    }
    return Status::Ok();
  }

  // Every part into *out: the bytes of those got, "" for those streamed
  // and for those never unpacked, which stay in the archive (named in
  // *archived; a save copies them from it in pieces).
  void take_all(std::map<std::string, std::string>* out, std::set<std::string>* archived) {
    for (auto& [k, e] : parts_) {
      std::string& to = (*out)[k];
      if (e.streamed) continue;
      if (!e.ready && e.index >= 0) {
        archived->insert(k);
        continue;
      }
      to = std::move(e.data);
    }
  }
  // The archive read (null for parts given unpacked).
  std::shared_ptr<ZipArchive> archive() const { return archive_; }

 private:
  struct Entry {
    zip_int64_t index = -1;  // in the archive; -1 when given unpacked
    bool declared = false;
    std::uint64_t declared_size = 0;
    bool ready = false;      // data holds the part, as UTF-8 when it is XML
    bool streamed = false;
    std::string data;
  };

  std::string over_limit() const {
    return "the package unpacks to more than " + std::to_string(opt_.max_total_bytes >> 20) +
           " MB (limit: setting xlsx.max_unpacked_mb)";
  }
  // Reads a zip entry in bounded chunks: the declared size is only a hint
  // (a hostile file may declare gigabytes), the cap counts what really
  // comes out.
  class EntrySource : public xml::TextSource {
   public:
    EntrySource(Package* pkg, const Entry& e)
        : EntrySource(pkg, e, pkg->opt_.piece_bytes) {}
    EntrySource(Package* pkg, const Entry& e, std::size_t piece)
        : pkg_(pkg), entry_(pkg->archive_->zip(), e.index, e.declared, e.declared_size, piece) {}
    bool read(std::string* out, std::string* error) override {
      const std::size_t old = out->size();
      if (!entry_.read(out, error)) return false;
      pkg_->total_ += out->size() - old;
      if (pkg_->total_ > pkg_->opt_.max_total_bytes) {
        out->resize(old);
        *error = pkg_->over_limit();
        entry_.close();
        return false;
      }
      return true;
    }

   private:
    Package* pkg_;
    EntryReader entry_;
  };

  Status too_large(const std::string& part, std::size_t limit, const char* setting) const {
    return Status::Corruption(name_ + ": part " + part + " is larger than the " + std::to_string(limit >> 20) +
                              " MB such a part may hold" +
                              (setting ? std::string(" (limit: setting ") + setting + ")" : std::string()));
  }

  // Unpacks a part whole; past `limit` bytes it stops and fails, whatever
  // size the part declares.
  Status unpack(const std::string& part, Entry& e, std::size_t limit, const char* setting) {
    // Room for what the part declares, up to 64 MB; once it has filled
    // that, it has shown it holds much of what it declares, and gets room
    // for all of it (and a piece more) at once: doubling would copy it at
    // every step and end with up to twice its size taken.
    constexpr std::uint64_t kFirstRoom = std::uint64_t{64} << 20;
    const std::size_t piece = std::max<std::size_t>(opt_.piece_bytes, 1);
    std::string data;
    data.reserve(static_cast<std::size_t>(std::min(e.declared_size, kFirstRoom)));
    EntrySource src(this, e);
    std::string why;
    while (src.read(&data, &why)) {
      if (data.size() > limit) return too_large(part, limit, setting);
      if (data.capacity() - data.size() < piece && e.declared_size > data.capacity() && e.declared_size <= limit)
        data.reserve(static_cast<std::size_t>(e.declared_size) + piece);
    }
    if (why.find("xlsx.max_unpacked_mb") != std::string::npos) return Status::Corruption(name_ + ": " + why);
    if (!why.empty()) return Status::Corruption(name_ + ": part " + part + ": " + why);
    e.data = std::move(data);
    return Status::Ok();
  }

  void index() {
    for (const auto& [k, v] : parts_) lower_.emplace(lower(k), k);
  }

  std::string name_;
  const XlsxReadOptions& opt_;
  std::shared_ptr<ZipArchive> archive_;
  std::map<std::string, Entry> parts_;
  std::map<std::string, std::string> lower_;
  std::size_t total_ = 0;
};

struct SheetEntry {
  std::string name, rid, state;
  int sheet_id = 0;
};

struct WorkbookInfo {
  std::vector<SheetEntry> sheets;
  int active_tab = 0;
  bool date1904 = false;
};

Status read_workbook_part(std::string_view doc, const std::string& part, XlsxPackage& pkg, WorkbookInfo* info) {
  xml::Scanner sc(doc);
  auto malformed = [&] { return Status::Corruption("part " + part + " " + xlsx::xml_problem(sc)); };
  Token root;
  do {
    root = sc.next();
    if (root.kind == Token::Kind::kError) return malformed();
    if (root.kind == Token::Kind::kEnd_of_input) return Status::Corruption(part + ": no workbook element");
  } while (root.kind != Token::Kind::kStart);
  if (!xlsx::is_main(root.ns, root.local, "workbook")) return Status::Corruption(part + ": no workbook element");
  xlsx::RootNamespaces names = xlsx::root_namespaces(sc, root);
  pkg.workbook_root_attrs = std::move(names.attrs);
  pkg.workbook_bindings = names.inside;
  if (root.self_closing) return Status::Ok();
  int depth = 1;
  std::string top;  // the depth-1 element we are in (its key)
  while (depth > 0) {
    Token t = sc.next();
    if (t.kind == Token::Kind::kError) return malformed();
    if (t.kind == Token::Kind::kEnd) {
      --depth;
      continue;
    }
    if (t.kind != Token::Kind::kStart) continue;
    const std::string ln = xlsx::element_key(t.ns, t.local);
    if (depth == 1) {
      if (ln == "sheets" || ln == "bookViews") {
        top = ln;
        if (!t.self_closing) ++depth;
        continue;
      }
      std::size_t begin = t.begin;
      if (ln == "workbookPr") {
        std::string_view v;
        if (xml::find_attr(t.attrs, "date1904", &v)) {
          const std::string on = xml::attr_value(v);
          info->date1904 = on == "1" || on == "true";
        }
      }
      if (!t.self_closing && !sc.skip_element()) return malformed();
      // Written back under the writer's root: it keeps its namespaces.
      pkg.workbook_elements.emplace_back(
          ln, xlsx::keep_meaning(std::string(doc.substr(begin, sc.pos() - begin)), names.inside, names.written));
      continue;
    }
    if (top == "sheets" && ln == "sheet") {
      SheetEntry e;
      std::string_view v;
      // A character XML cannot hold comes as its _xHHHH_ escape (as the
      // writer puts it); any other "_xHHHH_" is the name's own text.
      if (xml::find_attr(t.attrs, "name", &v)) e.name = xml::unescape_ooxml(xml::attr_value(v), true);
      if (xlsx::find_rel_id(sc, t.attrs, &v)) e.rid = xml::attr_value(v);
      if (xml::find_attr(t.attrs, "state", &v)) e.state = xml::attr_value(v);
      if (xml::find_attr(t.attrs, "sheetId", &v)) e.sheet_id = std::atoi(xml::attr_value(v).c_str());
      info->sheets.push_back(std::move(e));
    } else if (top == "bookViews" && ln == "workbookView") {
      std::string_view v;
      if (xml::find_attr(t.attrs, "activeTab", &v)) info->active_tab = std::atoi(xml::attr_value(v).c_str());
    }
    if (!t.self_closing && !sc.skip_element()) return malformed();
  }
  // What follows the root: only blanks, comments and instructions.
  for (Token t = sc.next(); t.kind != Token::Kind::kEnd_of_input; t = sc.next())
    if (t.kind == Token::Kind::kError) return malformed();
  return Status::Ok();
}

}  // namespace

XlsxReadOptions XlsxReadOptions::from_settings() {
  XlsxReadOptions o;
  const Settings& s = Settings::global();
  constexpr double kMB = 1048576.0;
  auto set = [&s](std::size_t* to, const char* key, double unit, std::uint64_t most) {
    if (auto n = limit_setting(s, key, unit, most)) *to = static_cast<std::size_t>(*n);
  };
  set(&o.max_total_bytes, "xlsx.max_unpacked_mb", kMB, kNoLimit);
  set(&o.max_styles_bytes, "xlsx.max_styles_mb", kMB, kNoLimit);
  set(&o.max_text_bytes, "xlsx.max_text_mb", kMB, kNoLimit);
  set(&o.max_texts_bytes, "xlsx.max_texts_mb", kMB, kNoLimit);
  set(&o.max_sheet_records, "xlsx.max_sheet_records", 1, 1'000'000'000'000'000);
  set(&o.max_formulas, "xlsx.max_formulas", 1, 1'000'000'000'000'000);
  set(&o.held_file_bytes, "xlsx.in_memory_mb", kMB, kNoLimit);
  o.max_cells = max_workbook_cells(s);
  return o;
}

namespace {

// The package's first bytes: refusals before the zip is opened.
Status check_signature(std::string_view head, std::uint64_t size, const std::string& name) {
  if (size == 0) return Status::Corruption(name + " is empty; not an .xlsx file");
  if (head.size() >= 8 && std::memcmp(head.data(), kOleSignature, 8) == 0)
    return Status::Unsupported(name +
                               " is password-protected or an old .xls workbook (OLE compound document); "
                               "save it as an .xlsx without a password and try again");
  if (head.size() < 4 || head[0] != 'P' || head[1] != 'K')
    return Status::Corruption(name + " is not an .xlsx file (not a zip package)");
  return Status::Ok();
}

Result<std::unique_ptr<Workbook>> read_package(Package& parts, const std::string& name, const XlsxReadOptions& opt) {
  // Relationships and drawing parts are read whole into lists and trees
  // several times their size: bounded as the metadata part is.
  auto get = [&](const std::string& part, const std::string** out) {
    return parts.get(part, out, xlsx::kMaxWholePartBytes);
  };
  if (parts.has("EncryptionInfo") || parts.has("EncryptedPackage"))
    return Status::Unsupported(name + " is password-protected; save it without a password and try again");
  // A relationships part, read; one that breaks XML's rule is refused.
  auto rels_of = [&](const std::string& part, const std::string& text, std::vector<XlsxRel>* out) {
    if (Status s = xlsx::read_rels(text, out); !s.ok())
      return Status::Corruption(name + ": part " + part + " " + s.message());
    return Status::Ok();
  };
  // A part read by a reader that takes what it cannot read as nothing (and
  // carries it as it is): only a refusal ends the read.
  auto refusal_in = [&](const std::string& part, const std::string& text) {
    const xml::DocumentCheck check = xml::check_document(text);
    return check.refused ? Status::Corruption(name + ": part " + part + " " + check.problem) : Status::Ok();
  };

  auto pkg = std::make_shared<XlsxPackage>();
  // The workbook part, from the package relationships.
  std::string wb_part = "xl/workbook.xml";
  const std::string* root_rels = nullptr;
  if (Status s = get("_rels/.rels", &root_rels); !s.ok()) return s;
  if (root_rels) {
    std::vector<XlsxRel> rels;
    if (Status s = rels_of("_rels/.rels", *root_rels, &rels); !s.ok()) return s;
    for (const auto& r : rels)
      if (xlsx::rel_kind(r.type) == "officeDocument" && !r.external) wb_part = xlsx::resolve_target("", r.target);
  }
  wb_part = parts.actual_name(wb_part);
  const std::string* wb_xml = nullptr;
  if (Status s = get(wb_part, &wb_xml); !s.ok()) return s;
  if (!wb_xml) return Status::Corruption(name + " is not an .xlsx workbook (no workbook part " + wb_part + ")");
  pkg->workbook_part = wb_part;
  WorkbookInfo info;
  if (Status s = read_workbook_part(*wb_xml, wb_part, *pkg, &info); !s.ok())
    return Status::Corruption(name + ": " + s.message());
  parts.take(wb_part);  // written anew from what was read: its text is not kept beside its elements

  std::vector<XlsxRel> wb_rels;
  std::string wb_rels_part = xlsx::rels_part_of(wb_part);
  const std::string* wr = nullptr;
  if (Status s = get(wb_rels_part, &wr); !s.ok()) return s;
  if (wr)
    if (Status s = rels_of(wb_rels_part, *wr, &wb_rels); !s.ok()) return s;
  pkg->regenerated = {"[Content_Types].xml", wb_part, parts.actual_name(wb_rels_part)};

  std::string styles_part, sst_part;
  for (const auto& r : wb_rels) {
    auto kind = xlsx::rel_kind(r.type);
    std::string target = r.external ? r.target : parts.actual_name(xlsx::resolve_target(wb_part, r.target));
    if (kind == "styles") {
      styles_part = target;
    } else if (kind == "sharedStrings") {
      sst_part = target;
    } else if (kind == "calcChain") {
      pkg->regenerated.insert(target);
    } else if (kind == "sheetMetadata" && !r.external) {
      // Carried (with its relationship) and read for the spills' marks below.
      if (pkg->metadata_part.empty() && parts.has(target)) pkg->metadata_part = target;
      pkg->workbook_rels.push_back(r);
      continue;
    } else if (kind == "worksheet" || kind == "chartsheet" || kind == "dialogsheet" || kind == "xlMacrosheet" ||
               kind == "macrosheet") {
      continue;
    } else {
      pkg->workbook_rels.push_back(r);
      continue;
    }
    pkg->regenerated.insert(target);
  }

  auto book = std::make_unique<Workbook>();
  book->set_date1904(info.date1904);
  xlsx::StylesRead styles;
  const std::string* styles_xml = nullptr;
  if (!styles_part.empty())
    if (Status s = parts.get(styles_part, &styles_xml, opt.max_styles_bytes, "xlsx.max_styles_mb"); !s.ok()) return s;
  if (styles_xml) {
    styles = xlsx::read_styles(*styles_xml, xlsx::kMaxCellFormats);
    if (!styles.refusal.empty()) return Status::Corruption(name + ": part " + styles_part + " " + styles.refusal);
    pkg->styles_xml = parts.take(styles_part);
  }
  // The shared strings are read as they are unpacked (the writer makes its own).
  std::vector<Value> strings;
  xlsx::WorkbookTexts texts{opt.max_texts_bytes};
  if (!sst_part.empty() && parts.has(sst_part)) {
    // Room for as many items as the part can hold (an item takes at least
    // five bytes, "<si/>"), up to the cap: the table never moves as it grows.
    // Pages are taken only as items fill them.
    reserve_bulk(strings, static_cast<std::size_t>(
                              std::min<std::uint64_t>(opt.max_cells, parts.declared_size(sst_part) / 5) + 1));
    auto src = parts.stream(sst_part);
    xml::Scanner sc(src.get());
    if (Status st = xlsx::read_shared_strings(sc, &strings, &pkg->rich_texts, opt.max_cells, opt.max_text_bytes,
                                              &texts);
        !st.ok())
      return Status::Corruption(st.message().rfind("holds ", 0) == 0
                                    ? name + ": part " + sst_part + " " + st.message()
                                    : name + ": " + sst_part + ": " + st.message());
  }
  std::vector<int> xf_to_style(styles.xfs.size(), -1);
  xlsx::SheetReadContext ctx{&strings, &styles, &xf_to_style, info.date1904};
  ctx.cells_left = opt.max_cells;
  ctx.formulas_left = ctx.formulas_max = opt.max_formulas;
  ctx.max_text_bytes = opt.max_text_bytes;
  ctx.texts = &texts;
  ctx.records_left = ctx.records_max = opt.max_sheet_records;
  ctx.kept_bytes_left = ctx.kept_bytes_max = opt.max_kept_bytes;
  ctx.rich_texts = &pkg->rich_texts;
  // Which cell metadata marks a spilling (dynamic-array) formula.
  std::set<long long> dynamic_cms;
  if (!pkg->metadata_part.empty()) {
    const std::string* m = nullptr;
    if (Status s = parts.get(pkg->metadata_part, &m, kMaxMetadataBytes); !s.ok()) return s;
    if (m)
      if (Status s = refusal_in(pkg->metadata_part, *m); !s.ok()) return s;
    if (auto marks = m ? xlsx::read_dynamic_array_marks(*m) : std::nullopt) {
      pkg->metadata_readable = true;
      pkg->spill_cm = marks->write_cm;
      dynamic_cms = std::move(marks->dynamic_cms);
    }
  }
  ctx.dynamic_cms = &dynamic_cms;
  // Records of a sheet held beside its elements' (relationships, shapes).
  auto take_records = [&](std::size_t n, const std::string& part, const char* what) {
    if (n <= ctx.records_left) {
      ctx.records_left -= n;
      return Status::Ok();
    }
    return Status::Corruption(name + ": " + part + ": " + what + " make more than the " +
                              std::to_string(ctx.records_max) +
                              " records the elements of a workbook's sheets may make together (limit: setting "
                              "xlsx.max_sheet_records)");
  };

  int index = 0;
  std::map<std::string, std::string> sheet_of_part;  // part -> the sheet that names it
  for (const auto& e : info.sheets) {
    const XlsxRel* rel = nullptr;
    for (const auto& r : wb_rels)
      if (r.id == e.rid) rel = &r;
    if (!rel || rel->external) return Status::Corruption(name + ": sheet '" + e.name + "' has no part");
    std::string part = parts.actual_name(xlsx::resolve_target(wb_part, rel->target));
    if (!parts.has(part)) return Status::Corruption(name + ": sheet '" + e.name + "' is missing (" + part + ")");
    // Two sheets in one part would be written back as two entries of one
    // name, a package no spreadsheet program opens.
    if (auto [at, fresh] = sheet_of_part.emplace(part, e.name); !fresh)
      return Status::Corruption(name + ": sheets '" + at->second + "' and '" + e.name + "' name the same part " + part);
    Worksheet* ws = book->append_sheet_unchecked(e.name);
    auto st = std::make_shared<XlsxSheetState>();
    st->part = part;
    st->sheet_id = e.sheet_id;
    st->visibility = e.state;
    st->original_index = index++;
    std::string rels_part = parts.actual_name(xlsx::rels_part_of(part));
    std::vector<XlsxRel> rels;
    const std::string* r = nullptr;
    if (Status s = get(rels_part, &r); !s.ok()) return s;
    if (r)
      if (Status s = rels_of(rels_part, *r, &rels); !s.ok()) return s;
    if (xlsx::rel_kind(rel->type) != "worksheet") {
      // Chart sheets (and other sheet kinds) are kept whole and written back as they were.
      ws->set_chart_sheet(true);
      ws->set_file_state(st);
      continue;
    }
    pkg->regenerated.insert(part);
    pkg->regenerated.insert(rels_part);
    // The relationships are held as records (their text is written anew).
    if (Status s = take_records(rels.size(), rels_part, "its relationships"); !s.ok()) return s;
    parts.take(rels_part);
    // The sheet part is scanned as it is unpacked, never whole in memory.
    {
      auto src = parts.stream(part);
      xml::Scanner sc(src.get());
      if (Status s = xlsx::read_sheet(sc, part, rels, ctx, *ws, *st); !s.ok())
        return s.code() == Status::Code::kCancelled ? s : Status::Corruption(name + ": " + s.message());
    }
    if (!st->drawing_part.empty()) {
      st->drawing_part = parts.actual_name(st->drawing_part);
      const std::string* d = nullptr;
      if (Status s = get(st->drawing_part, &d); !s.ok()) return s;
      if (d) {
        std::vector<XlsxRel> drels;
        const std::string* dr = nullptr;
        const std::string drels_part = xlsx::rels_part_of(st->drawing_part);
        if (Status s = get(drels_part, &dr); !s.ok()) return s;
        if (Status s = refusal_in(st->drawing_part, *d); !s.ok()) return s;
        if (dr) {
          if (Status s = rels_of(drels_part, *dr, &drels); !s.ok()) return s;
          if (Status s = take_records(drels.size(), drels_part, "its relationships"); !s.ok()) return s;
        }
        // Read into a tree (tens of bytes a record) only when it holds no
        // more records than a sheet element read so may.
        const bool records_fit =
            static_cast<std::size_t>(std::count(d->begin(), d->end(), '<')) <= xlsx::kMaxTreeRecords;
        // Its text is kept for the writer (or carried as it is), with its
        // relationships' as read: with the sheets' elements kept as they are.
        const std::size_t kept = d->size() + (dr ? dr->size() : 0);
        if (kept > ctx.kept_bytes_left)
          return Status::Corruption(name + ": part " + st->drawing_part + " passes the " +
                                    std::to_string(ctx.kept_bytes_max >> 20) +
                                    " MB the sheets' elements kept as they are may take in a workbook");
        ctx.kept_bytes_left -= kept;
        if (records_fit && xlsx::read_drawing(*ws, *st, st->drawing_part, *d, drels)) {
          // Its shapes are records of the sheet's, counted with the others.
          if (Status s = take_records(ws->shapes().size(), st->drawing_part, "its shapes"); !s.ok()) return s;
          if (dr) st->drawing_rels_xml = *dr;
          pkg->regenerated.insert(st->drawing_part);
          parts.take(st->drawing_part);  // written anew from the sheet's copy: held once
        } else {
          st->drawing_part.clear();  // unreadable: carried through as it is, without shapes
        }
      }
    }
    ws->set_file_state(st);
  }
  if (book->sheet_count() == 0) return Status::Corruption(name + ": the workbook has no sheets");
  if (info.active_tab >= 0 && static_cast<std::size_t>(info.active_tab) < book->sheet_count())
    book->activate(book->sheet(static_cast<std::size_t>(info.active_tab)));
  // Everything else is carried to the writer (the streamed parts by name only).
  // The content types are read again to be written: held (bounded).
  const std::string* types = nullptr;
  if (Status s = get("[Content_Types].xml", &types); !s.ok()) return s;
  if (types)
    if (const xml::DocumentCheck check = xml::check_document(*types); !check.ok())
      return Status::Corruption(name + ": part [Content_Types].xml " + xlsx::xml_problem(check));
  // Every other part that is XML is carried as it is, read or not: none
  // may hold a document type declaration (its readers would read it
  // otherwise than its text says).
  if (Status s = parts.check_prologs(); !s.ok()) return s;
  parts.take_all(&pkg->parts, &pkg->archived);
  // Kept also when every part was read: a save compares what it makes with
  // the parts read (XlsxWriteOptions::unchanged).
  pkg->archive = parts.archive();
  book->set_package(std::move(pkg));
  return book;
}

Result<std::unique_ptr<Workbook>> read_zip(zip_source_t* src, const ReadAt& read_at, std::uint64_t file_size,
                                           std::shared_ptr<const std::string> bytes, const std::string& name,
                                           const XlsxReadOptions& opt) {
  Package parts(name, opt);
  if (Status s = parts.open_zip(src, read_at, file_size, std::move(bytes)); !s.ok()) return s;
  return read_package(parts, name, opt);
}

}  // namespace

Result<std::unique_ptr<Workbook>> read_xlsx_bytes(std::shared_ptr<const std::string> file, const std::string& name,
                                                  const XlsxReadOptions& opt) {
  const std::string_view bytes = *file;
  if (Status s = check_signature(bytes.substr(0, 8), bytes.size(), name); !s.ok()) return s;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_error_fini(&err);
  if (!src) return Status::IOError(name + ": cannot read the file");
  auto read_at = [bytes](std::uint64_t offset, std::size_t n, std::string* out) {
    *out = offset < bytes.size() ? std::string(bytes.substr(static_cast<std::size_t>(offset), n)) : std::string();
    return true;
  };
  return read_zip(src, read_at, bytes.size(), std::move(file), name, opt);
}

Result<std::unique_ptr<Workbook>> read_xlsx_bytes(std::string_view bytes, const std::string& name,
                                                  const XlsxReadOptions& opt) {
  return read_xlsx_bytes(std::make_shared<const std::string>(bytes), name, opt);
}

Result<std::unique_ptr<Workbook>> read_xlsx_parts(std::map<std::string, std::string> part_map,
                                                  const std::string& name, const XlsxReadOptions& opt) {
  Package parts(name, opt);
  parts.set_parts(std::move(part_map));
  return read_package(parts, name, opt);
}

Result<std::unique_ptr<Workbook>> read_xlsx(const std::filesystem::path& path, const XlsxReadOptions& opt) {
  const std::string name = path.string();
  // Opened without waiting and checked on the descriptor: a FIFO or a device
  // is refused instead of blocking or being read without end.
  auto file = InputFile::open(path, "workbook " + name);
  if (!file.ok()) return file.status();
  auto book = read_xlsx(std::move(*file), name, opt);
  if (book.ok()) (*book)->set_path(path);
  return book;
}

Result<std::unique_ptr<Workbook>> read_xlsx(InputFile file, const std::string& name, const XlsxReadOptions& opt) {
  char head[8] = {};
  ssize_t got = ::pread(file.fd(), head, sizeof head, 0);
  if (got < 0) return Status::IOError("cannot read workbook " + name + ": " + std::strerror(errno));
  if (Status s = check_signature(std::string_view(head, static_cast<std::size_t>(got)), file.size(), name); !s.ok())
    return s;
  // The archive is read from the file as its parts are needed, not loaded whole.
  const int fd = file.fd();
  const std::uint64_t file_size = file.size();
  auto read_at = [fd](std::uint64_t offset, std::size_t n, std::string* out) {
    out->resize(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, out->data() + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    out->resize(got);
    return true;
  };
  std::FILE* fp = ::fdopen(fd, "rb");
  if (!fp) return Status::IOError("cannot read workbook " + name + ": " + std::strerror(errno));
  file.release();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_filep_create(fp, 0, -1, &err);
  if (!src) {
    std::fclose(fp);
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Status::IOError("cannot read workbook " + name + ": " + why);
  }
  zip_error_fini(&err);
  return read_zip(src, read_at, file_size, nullptr, name, opt);
}

}  // namespace bx
