// WordDict: the word segmenter's dictionary as a trie in one binary file,
// memory-mapped.
//
// The source is a jieba dictionary ("word freq [tag]" per line). It is
// compiled once into "<cache_dir>/<name>.trie": a header naming the source
// (path, size, modification time), then trie nodes and edges in flat arrays.
// Later loads map that file and check it against the source; a missing,
// stale or damaged file is rebuilt (written atomically). When the cache
// folder cannot be written, the compiled trie is kept in memory instead.
//
// Weights follow Python jieba: log(freq) - log(total), total the sum of
// every line's frequency; a word of frequency 0 is no word (only a prefix).
// Immutable once made: lookups may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/files/mapped_file.h"

namespace bx::text {

class WordDict {
 public:
  // A position in the trie; 0 is the root, kNone no node.
  using Node = std::uint32_t;
  static constexpr Node kNone = 0xFFFFFFFFu;

  // Loads `source` through the compiled file in `cache_dir` (empty: no
  // cache, compiled in memory). Throws CallError(kRuntime) when the source
  // is missing or holds no frequency.
  WordDict(const std::filesystem::path& source, const std::filesystem::path& cache_dir);

  // The child of `node` for character `ch`; kNone when none.
  Node child(Node node, char32_t ch) const;
  // Whether the path to `node` spells a word, and its weight.
  bool is_word(Node node) const;
  double weight(Node node) const;
  // The weight jieba gives a character missing from the dictionary.
  double unknown_weight() const { return unknown_weight_; }
  // Whether `word` is in the dictionary.
  bool contains(std::u32string_view word) const;

  // Whether the last load mapped an up-to-date compiled file (false: it was
  // compiled now). For benchmarks and tests.
  bool loaded_from_cache() const { return from_cache_; }
  // The compiled file for `source` under `cache_dir`.
  static std::filesystem::path cache_path(const std::filesystem::path& source, const std::filesystem::path& cache_dir);

  struct FileNode;
  struct FileEdge;

 private:
  bool attach(std::string_view bytes, const std::string& source_key);
  MappedFile map_;
  std::string memory_;  // the compiled trie when it could not be written
  const FileNode* nodes_ = nullptr;
  const FileEdge* edges_ = nullptr;
  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
  double unknown_weight_ = 0;
  bool from_cache_ = false;
};

}  // namespace bx::text
