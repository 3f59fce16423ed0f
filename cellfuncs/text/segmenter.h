// Segmenter: Chinese word segmentation with the rules of the Python `jieba`
// package's default cut (dictionary DAG, maximum-probability route, HMM for
// runs of unknown characters), built on cppjieba's dictionary trie and HMM
// model with the dictionaries shipped in the npm `nodejieba` package.
//
// Every character of the text lands in exactly one segment, in reading
// order; blanks and punctuation are segments of their own.
//
// The dictionary is compiled once into a trie file under the data folder
// and memory-mapped by later loads (see WordDict); only the small HMM model
// is parsed per process. Loading happens once per process (first use). A
// loaded Segmenter is immutable: cut() may run on any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bx::text {

class Segmenter {
 public:
  // Loads the dictionaries from `dict_dir` (holding jieba.dict.utf8 and
  // hmm_model.utf8). Throws CallError(kRuntime) naming a missing file.
  // The compiled dictionary is kept in default_cache_dir().
  explicit Segmenter(const std::filesystem::path& dict_dir);
  // The same with the compiled dictionary in `cache_dir` (empty: compiled
  // in memory, no file).
  Segmenter(const std::filesystem::path& dict_dir, const std::filesystem::path& cache_dir);
  ~Segmenter();

  // The process-wide segmenter, loaded on first use from default_dict_dir().
  // A failed load is remembered: every later call throws the same error.
  static const Segmenter& shared();
  // Where shared() loads from: set by the module at load time from the host
  // settings (npm folder); $BRIVEX_NPM or the folder compiled in otherwise.
  static void set_npm_dir(const std::filesystem::path& npm_dir);
  static std::filesystem::path default_dict_dir();
  // Where compiled dictionaries are kept: set by the module (or a test);
  // Settings::data_dir()/"segmenter" otherwise.
  static void set_cache_dir(const std::filesystem::path& cache_dir);
  static std::filesystem::path default_cache_dir();

  // Whether the dictionary came from an up-to-date compiled file.
  bool dictionary_from_cache() const;

  std::vector<std::string> cut(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bx::text
