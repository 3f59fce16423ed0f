/*
 * Writes a zip archive to a file one entry at a time. begin() writes a local header with a blank
 * checksum and blank sizes, then opens a raw deflate stream. write() adds bytes to the entry's
 * CRC-32 and size and deflates them through the 64 KiB out_ buffer. finish_entry() flushes the
 * stream and seeks back to fill in that header. close() writes one central record per collected
 * Entry and then the end record; pos_ counts every byte put() writes.
 */
#include "host/xlsx/zip_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace bx {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kUtf8Names = 0x0800;  // general purpose flag bit 11
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kVersion = 20;        // 2.0: deflate

void le16(std::vector<unsigned char>* b, std::uint32_t v) {
  b->push_back(static_cast<unsigned char>(v));
  b->push_back(static_cast<unsigned char>(v >> 8));
}
void le32(std::vector<unsigned char>* b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

z_stream* zs(void* p) { return static_cast<z_stream*>(p); }

}  // namespace

ZipWriter::ZipWriter(const std::string& path, int level) : level_(level), path_(path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) {
    error_ = Status::IOError(std::strerror(errno));
    return;
  }
  std::setvbuf(f_, nullptr, _IOFBF, 1 << 16);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // DOS time stores seconds in two-second steps: 14:37:59 gives (14 << 11) | (37 << 5) | 29 =
  // 29885.
  dos_time_ = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // The year field counts from 1980 and tm_year from 1900, hence the 80; earlier clocks are stored
  // as year 0.
  dos_date_ = static_cast<std::uint16_t>(((tm.tm_year < 80 ? 0 : tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out_.resize(1 << 16);
}

// An unfinished entry's zlib stream is released here; without close() the file gets no central
// directory.
ZipWriter::~ZipWriter() {
  if (z_) {
    deflateEnd(zs(z_));
    delete zs(z_);
  }
  if (f_) std::fclose(f_);
}

Status ZipWriter::fail(const std::string& why) {
  if (error_.ok()) error_ = Status::IOError(why);
  return error_;
}

// pos_ must match the file position, because begin() takes each header offset from it and close()
// takes the directory start.
Status ZipWriter::put(const void* data, std::size_t n) {
  if (n && std::fwrite(data, 1, n, f_) != n) return fail(std::strerror(errno));
  pos_ += n;
  return Status::Ok();
}

Status ZipWriter::begin(std::string_view name) {
  if (!error_.ok()) return error_;
  if (z_) return fail("internal error: zip entry not finished");
  // The end record's entry counts and each name length are 16-bit fields, and header offsets are
  // 32-bit.
  if (entries_.size() >= 0xFFFF) return fail("too many parts for a zip archive");
  if (name.size() > 0xFFFF) return fail("part name too long");
  if (pos_ > kMax32) return fail("archive larger than 4 GiB");
  entries_.push_back({std::string(name), 0, 0, 0, pos_});
  std::vector<unsigned char> h;
  le32(&h, 0x04034b50);
  le16(&h, kVersion);
  le16(&h, kUtf8Names);
  le16(&h, kDeflate);
  le16(&h, dos_time_);
  le16(&h, dos_date_);
  le32(&h, 0);  // crc, sizes: filled in by finish_entry
  le32(&h, 0);
  le32(&h, 0);
  le16(&h, static_cast<std::uint32_t>(name.size()));
  le16(&h, 0);
  h.insert(h.end(), name.begin(), name.end());
  if (Status s = put(h.data(), h.size()); !s.ok()) return s;
  auto* z = new z_stream{};
  // Negative window bits select raw deflate with no zlib header or trailer, the form a method-8
  // zip entry stores.
  if (deflateInit2(z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete z;
    return fail("cannot start compression");
  }
  z_ = z;
  return Status::Ok();
}

Status ZipWriter::deflate_some(bool finish, const unsigned char* in, std::size_t n) {
  z_stream* z = zs(z_);
  Entry& e = entries_.back();
  // zlib takes at most 4 GiB - 1 per call.
  do {
    const std::size_t chunk = n > (1u << 30) ? (1u << 30) : n;
    z->next_in = const_cast<unsigned char*>(in);
    z->avail_in = static_cast<uInt>(chunk);
    const bool last = finish && chunk == n;
    int rc;
    // A full out_ means zlib may hold more output, so deflate is called again; when finishing, it
    // also repeats until Z_STREAM_END.
    do {
      z->next_out = out_.data();
      z->avail_out = static_cast<uInt>(out_.size());
      rc = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return fail("compression failed");
      const std::size_t made = out_.size() - z->avail_out;
      if (Status s = put(out_.data(), made); !s.ok()) return s;
      e.compressed += made;
    } while (z->avail_out == 0 || (last && rc != Z_STREAM_END));
    in += chunk;
    n -= chunk;
  } while (n > 0);
  return Status::Ok();
}

// CRC and size cover the bytes as given; the size check comes before compressing, so an entry over
// 4 GiB fails before those bytes are written.
Status ZipWriter::write(std::string_view bytes) {
  if (!error_.ok()) return error_;
  if (!z_) return fail("internal error: no zip entry open");
  Entry& e = entries_.back();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t left = n;
  const unsigned char* q = p;
  while (left > 0) {  // crc32 takes a uInt length
    const uInt chunk = static_cast<uInt>(left > (1u << 30) ? (1u << 30) : left);
    e.crc = static_cast<std::uint32_t>(crc32(e.crc, q, chunk));
    q += chunk;
    left -= chunk;
  }
  e.size += n;
  if (e.size > kMax32) return fail("part " + e.name + " larger than 4 GiB");
  if (n == 0) return Status::Ok();
  return deflate_some(false, p, n);
}

Status ZipWriter::finish_entry() {
  if (!error_.ok()) return error_;
  if (!z_) return fail("internal error: no zip entry open");
  // The stream is ended and freed even when the flush failed, so z_ is null afterwards in every
  // case.
  Status s = deflate_some(true, nullptr, 0);
  deflateEnd(zs(z_));
  delete zs(z_);
  z_ = nullptr;
  if (!s.ok()) return s;
  Entry& e = entries_.back();
  if (e.compressed > kMax32) return fail("part " + e.name + " larger than 4 GiB");
  std::vector<unsigned char> h;
  le32(&h, e.crc);
  le32(&h, static_cast<std::uint32_t>(e.compressed));
  le32(&h, static_cast<std::uint32_t>(e.size));
  // The CRC sits 14 bytes into the local header (a 4-byte signature, then version, flags, method,
  // time and date at 2 bytes each). The 12 patched bytes bypass put(), so pos_ stays as it is, and
  // the seek to the end lets the next put() continue there.
  if (std::fseek(f_, static_cast<long>(e.offset + 14), SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), f_) != h.size() ||
      std::fseek(f_, 0, SEEK_END) != 0)
    return fail(std::strerror(errno));
  return Status::Ok();
}

Status ZipWriter::close() {
  if (!error_.ok()) return error_;
  if (z_) return fail("internal error: zip entry not finished");
  if (pos_ > kMax32) return fail("archive larger than 4 GiB");
  const std::uint64_t cd_start = pos_;
  std::vector<unsigned char> h;
  for (const Entry& e : entries_) {
    h.clear();
    le32(&h, 0x02014b50);
    le16(&h, (3u << 8) | kVersion);  // made by: Unix
    le16(&h, kVersion);
    le16(&h, kUtf8Names);
    le16(&h, kDeflate);
    le16(&h, dos_time_);
    le16(&h, dos_date_);
    le32(&h, e.crc);
    le32(&h, static_cast<std::uint32_t>(e.compressed));
    le32(&h, static_cast<std::uint32_t>(e.size));
    le16(&h, static_cast<std::uint32_t>(e.name.size()));
    le16(&h, 0);  // extra
    le16(&h, 0);  // comment
    le16(&h, 0);  // disk
    le16(&h, 0);  // internal attributes
    // External attributes: the Unix mode of a regular file with permissions 644, in the high 16
    // bits.
    le32(&h, 0100644u << 16);
    le32(&h, static_cast<std::uint32_t>(e.offset));
    h.insert(h.end(), e.name.begin(), e.name.end());
    if (Status s = put(h.data(), h.size()); !s.ok()) return s;
  }
  const std::uint64_t cd_size = pos_ - cd_start;
  if (pos_ > kMax32) return fail("archive larger than 4 GiB");
  h.clear();
  le32(&h, 0x06054b50);
  le16(&h, 0);
  le16(&h, 0);
  le16(&h, static_cast<std::uint32_t>(entries_.size()));
  le16(&h, static_cast<std::uint32_t>(entries_.size()));
  le32(&h, static_cast<std::uint32_t>(cd_size));
  le32(&h, static_cast<std::uint32_t>(cd_start));
  le16(&h, 0);
  if (Status s = put(h.data(), h.size()); !s.ok()) return s;
  // f_ is cleared before fclose, so the destructor never closes the file again, even when fclose
  // fails.
  std::FILE* f = f_;
  f_ = nullptr;
  if (std::fclose(f) != 0) return fail(std::strerror(errno));
  return Status::Ok();
}

}  // namespace bx
