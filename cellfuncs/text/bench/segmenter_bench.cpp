// Word segmenter readiness: the time from nothing to a first cut in a fresh
// process. Run by segmenter_vs_jieba.sh beside Python jieba's cached load.
//
//   segmenter_bench load      Segmenter::shared() (the compiled dictionary
//                             under the data folder, made when missing)
//   segmenter_bench compile   the dictionary compiled in memory, no file
// Prints "<mode> <seconds> <cache|built> <cut of a sample text joined by />".
#include <chrono>
#include <cstdio>
#include <string>

#include "cellfuncs/text/segmenter.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "load";
  const std::string sample = "我来到北京清华大学，小明硕士毕业于中国科学院计算所";
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> words;
  bool cached = false;
  if (mode == "compile") {
    bx::text::Segmenter s(bx::text::Segmenter::default_dict_dir(), std::filesystem::path());
    words = s.cut(sample);
  } else {
    const auto& s = bx::text::Segmenter::shared();
    words = s.cut(sample);
    cached = s.dictionary_from_cache();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : "/") + w;
  std::printf("%s %.4f %s %s\n", mode.c_str(), secs, cached ? "cache" : "built", joined.c_str());
  return 0;
}
