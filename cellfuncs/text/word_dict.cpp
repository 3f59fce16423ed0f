/*
 * Stores a dictionary's words as one flat byte block holding a character trie, each word weighted
 * by the log of its share of the total frequency. The constructor keys the source by path, size
 * and modification time, then tries to memory-map a cached compiled file named by a hash of the
 * path; attach accepts it only if header, key and offsets all check out. Otherwise the text is
 * compiled, written atomically and mapped, or kept in memory_. The lookups read only the attached
 * arrays.
 */
#include "cellfuncs/text/word_dict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/status.h"
#include "core/utf8.h"
#include "host/files/atomic_file.h"

namespace bx::text {

// The file layout (native byte order, checked by `order`): Header, the
// source key, padding to 8, FileNode[node_count], FileEdge[edge_count]. Node
// 0 is the root; a node's edges are contiguous and sorted by character.
struct WordDict::FileNode {
  // Index of the node's first edge in the edge array; its edges run from there for the count held
  // in edges.
  std::uint32_t first_edge;
  std::uint32_t edges;  // edge count; the top bit marks a word
  // log(freq) minus log(total) for a word; nodes that end no word keep 0.
  double weight;
};
struct WordDict::FileEdge {
  std::uint32_t ch;
  std::uint32_t node;
};

namespace {

constexpr char kMagic[8] = {'B', 'X', 'T', 'R', 'I', 'E', '0', '1'};
// Written in native order; a machine with the other byte order reads a different value, so attach
// rejects the file.
constexpr std::uint32_t kOrder = 0x01020304;
// Takes the top bit of FileNode::edges, so a node may have at most 2^31 - 1 edges.
constexpr std::uint32_t kWordBit = 0x80000000u;

struct Header {
  char magic[8];
  std::uint32_t order;
  std::uint32_t key_size;
  std::uint64_t file_size;
  double unknown_weight;
  std::uint32_t node_count;
  std::uint32_t edge_count;
  std::uint64_t nodes_offset;
  std::uint64_t edges_offset;
};

// Rounds up to a multiple of 8 so the node array of doubles starts aligned: the 56-byte header
// plus a 30-byte key, 86, becomes 88.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Names the source as it is now: a compiled file made from another path,
// size or modification time is stale.
std::string source_key(const std::filesystem::path& source) {
  // Each failed query falls back to the raw path or a zero, so a key is always produced; attach
  // compares it byte for byte with the one stored in the file.
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(source, ec);
  if (ec) canonical = source;
  auto size = std::filesystem::file_size(source, ec);
  if (ec) size = 0;
  auto mtime = std::filesystem::last_write_time(source, ec);
  long long ticks = ec ? 0 : static_cast<long long>(mtime.time_since_epoch().count());
  return canonical.string() + '\n' + std::to_string(size) + '\n' + std::to_string(ticks);
}

struct BuildNode {
  std::vector<std::pair<char32_t, std::uint32_t>> kids;  // ascending characters
  double weight = 0;
  bool word = false;
};

// Compiles the dictionary text into the file layout.
std::string compile(const std::string& text, const std::string& key, const std::filesystem::path& source) {
  struct Entry {
    std::string_view word;
    long long freq;
  };
  std::vector<Entry> entries;
  double total = 0;
  // Lines read as "word frequency ...", with trailing CR, spaces and tabs stripped; fields past
  // the second are ignored, and a line with no space, a leading space, or a frequency that strtoll
  // cannot read whole as a non-negative number, such as "12x", is skipped.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0) continue;
    std::string_view freq_text = line.substr(sp + 1);
    freq_text = freq_text.substr(0, freq_text.find(' '));
    char* end = nullptr;
    std::string f(freq_text);
    long long freq = std::strtoll(f.c_str(), &end, 10);
    if (f.empty() || *end != '\0' || freq < 0) continue;
    entries.push_back({line.substr(0, sp), freq});
    total += static_cast<double>(freq);
  }
  // The negated test also catches NaN; no lines, or only zero frequencies, raise an error.
  if (!(total > 0)) raise_runtime_error("word segmenter dictionary is empty: " + source.string());
  // Of a word listed twice the last line wins (as jieba reads it).
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.word < b.word; });
  const double log_total = std::log(total);
  std::vector<BuildNode> nodes(1);
  std::size_t edge_count = 0;
  // The entries were stably sorted by their UTF-8 bytes, which is code point order, so words
  // sharing a prefix are adjacent and a repeated word's lines stay in file order; skipping all but
  // the last of a run makes the last line win.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].word == entries[i].word) continue;
    std::uint32_t at = 0;
    std::string_view w = entries[i].word;
    for (std::size_t k = 0; k < w.size();) {
      char32_t ch = next_code_point(w, &k);
      auto& kids = nodes[at].kids;
      // Sorted order means only the most recent child can match: inserting "ab" then "ac", the
      // root's last child 'a' is reused and 'c' gets a new node after 'b'.
      if (kids.empty() || kids.back().first != ch) {
        kids.emplace_back(ch, static_cast<std::uint32_t>(nodes.size()));
        ++edge_count;
        at = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
      } else {
        at = kids.back().second;
      }
    }
    // A zero frequency builds the path but marks no word, since log(0) would be minus infinity.
    if (at != 0 && entries[i].freq > 0) {
      nodes[at].word = true;
      // E.g. frequency 5 of total 100 gives log(0.05), about -3.0.
      nodes[at].weight = std::log(static_cast<double>(entries[i].freq)) - log_total;
    }
  }
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.order = kOrder;
  h.key_size = static_cast<std::uint32_t>(key.size());
  h.unknown_weight = -log_total;
  h.node_count = static_cast<std::uint32_t>(nodes.size());
  h.edge_count = static_cast<std::uint32_t>(edge_count);
  h.nodes_offset = align8(sizeof(Header) + key.size());
  h.edges_offset = h.nodes_offset + nodes.size() * sizeof(WordDict::FileNode);
  h.file_size = h.edges_offset + edge_count * sizeof(WordDict::FileEdge);
  std::string out(h.file_size, '\0');
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, key.data(), key.size());
  auto* fn = reinterpret_cast<WordDict::FileNode*>(out.data() + h.nodes_offset);
  auto* fe = reinterpret_cast<WordDict::FileEdge*>(out.data() + h.edges_offset);
  std::uint32_t e = 0;
  // Edges are laid out node by node, so each node's first_edge is the running total of earlier
  // nodes' edge counts.
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    fn[n].first_edge = e;
    fn[n].edges = static_cast<std::uint32_t>(nodes[n].kids.size()) | (nodes[n].word ? kWordBit : 0);
    fn[n].weight = nodes[n].weight;
    for (const auto& [ch, child] : nodes[n].kids) fe[e++] = {static_cast<std::uint32_t>(ch), child};
  }
  return out;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// The name holds only the file name and a path hash; staleness from size or time is left to the
// key check in attach.
std::filesystem::path WordDict::cache_path(const std::filesystem::path& source,
                                           const std::filesystem::path& cache_dir) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(source, ec);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(fnv1a((ec ? source : canonical).string())));
  return cache_dir / (source.filename().string() + "-" + hash + ".trie");
}

// Returns false instead of throwing so the constructor can fall back to compiling; the data must
// be 8-aligned, the sizes and offsets must equal what compile computes, and every edge range and
// child index is checked before any pointer is kept.
bool WordDict::attach(std::string_view bytes, const std::string& key) {
  Header h;
  if (bytes.size() < sizeof h || reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) return false;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.order != kOrder || h.file_size != bytes.size() ||
      h.key_size != key.size() || bytes.substr(sizeof h, key.size()) != key)
    return false;
  if (h.node_count == 0 || h.nodes_offset != align8(sizeof h + key.size()) ||
      h.edges_offset != h.nodes_offset + std::uint64_t{h.node_count} * sizeof(FileNode) ||
      h.file_size != h.edges_offset + std::uint64_t{h.edge_count} * sizeof(FileEdge))
    return false;
  const auto* nodes = reinterpret_cast<const FileNode*>(bytes.data() + h.nodes_offset);
  const auto* edges = reinterpret_cast<const FileEdge*>(bytes.data() + h.edges_offset);
  // A damaged file must not send a lookup outside the arrays.
  for (std::uint32_t n = 0; n < h.node_count; ++n) {
    std::uint64_t count = nodes[n].edges & ~kWordBit;
    if (nodes[n].first_edge + count > h.edge_count) return false;
  }
  // Child 0 is rejected because compile never makes the root anyone's child.
  for (std::uint32_t e = 0; e < h.edge_count; ++e)
    if (edges[e].node >= h.node_count || edges[e].node == 0) return false;
  nodes_ = nodes;
  edges_ = edges;
  node_count_ = h.node_count;
  edge_count_ = h.edge_count;
  unknown_weight_ = h.unknown_weight;
  return true;
}

WordDict::WordDict(const std::filesystem::path& source, const std::filesystem::path& cache_dir) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec))
    raise_runtime_error("word segmenter dictionary not found: " + source.string());
  const std::string key = source_key(source);
  std::filesystem::path cached = cache_dir.empty() ? std::filesystem::path() : cache_path(source, cache_dir);
  if (!cached.empty()) {
    if (auto m = MappedFile::open(cached); m.ok()) {
      map_ = std::move(*m);
      if (attach(map_.view(), key)) {
        // Only a file compiled by an earlier instance sets from_cache_; one written below leaves
        // it false.
        from_cache_ = true;
        return;
      }
      map_ = MappedFile();
    }
  }
  std::string text;
  {
    std::ifstream in(source, std::ios::binary);
    if (!in) raise_runtime_error("word segmenter dictionary not found: " + source.string());
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string compiled = compile(text, key, source);
  if (!cached.empty()) {
    // A failure to create the folder or write the file is not an error; the compiled bytes then
    // stay in memory.
    std::filesystem::create_directories(cache_dir, ec);
    if (write_file_atomic(cached, compiled).ok()) {
      if (auto m = MappedFile::open(cached); m.ok()) {
        map_ = std::move(*m);
        if (attach(map_.view(), key)) return;
        map_ = MappedFile();
      }
    }
  }
  // No usable cache folder: keep the compiled trie in memory.
  memory_ = std::move(compiled);
  // The attached pointers point into memory_, so it must not change while the dictionary is in
  // use.
  if (!attach(memory_, key)) raise_runtime_error("word segmenter dictionary could not be compiled: " + source.string());
}

WordDict::Node WordDict::child(Node node, char32_t ch) const {
  if (node >= node_count_) return kNone;
  const FileNode& n = nodes_[node];
  const FileEdge* first = edges_ + n.first_edge;
  const FileEdge* last = first + (n.edges & ~kWordBit);
  // Binary search works because each node's edges are sorted by character.
  const FileEdge* it =
      std::lower_bound(first, last, static_cast<std::uint32_t>(ch), [](const FileEdge& e, std::uint32_t c) {
        return e.ch < c;
      });
  return it != last && it->ch == static_cast<std::uint32_t>(ch) ? it->node : kNone;
}

bool WordDict::is_word(Node node) const { return node < node_count_ && (nodes_[node].edges & kWordBit) != 0; }

double WordDict::weight(Node node) const { return node < node_count_ ? nodes_[node].weight : unknown_weight_; }

bool WordDict::contains(std::u32string_view word) const {
  if (word.empty()) return false;
  Node n = 0;
  for (char32_t c : word) {
    n = child(n, c);
    if (n == kNone) return false;
  }
  // A prefix of a word counts only if it ends a listed word itself; with only "ab" listed, "a"
  // gives false.
  return is_word(n);
}

}  // namespace bx::text
