// Timing main for the text functions' hot paths, run side by side with the
// Python reference by bench/run_bench.py on the same generated inputs.
//
// Usage: text_bench DATA_DIR
//   DATA_DIR/keys.txt      one similarity key per line
//   DATA_DIR/lookups.txt   one lookup text per line
//   DATA_DIR/cells.txt     one regex subject per line
//   DATA_DIR/rows.tsv      region \t product \t quarter \t amount
// Prints one line per measurement: "<name> <seconds>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cellfuncs/text/grouping.h"
#include "cellfuncs/text/regex_functions.h"
#include "cellfuncs/text/segmenter.h"
#include "cellfuncs/text/similarity_lookup.h"

namespace {

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of three runs (the Python side does the same).
template <class F>
double best_seconds(F&& f) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, seconds(f));
  return best;
}

// The result rows, tab-separated (numbers as %.17g), for the check against
// the Python results.
void write_rows(const std::string& path, const bx::CellArray& a) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t r = 0; r < a.rows(); ++r) {
    for (std::size_t c = 0; c < a.cols(); ++c) {
      const bx::Value& v = a.at(r, c);
      if (c) std::fputc('\t', f);
      if (v.is_text()) std::fputs(v.as_text().c_str(), f);
      else std::fprintf(f, "%.17g", v.as_number());
    }
    std::fputc('\n', f);
  }
  std::fclose(f);
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (const auto& l : lines) std::fprintf(f, "%s\n", l.c_str());
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: text_bench DATA_DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  using bx::Value;
  using namespace bx::text;

  // Similarity lookup: every lookup against the whole key column.
  auto keys = lines(dir + "/keys.txt");
  auto lookups = lines(dir + "/lookups.txt");
  std::vector<std::vector<Value>> rows;
  for (std::size_t i = 0; i < keys.size(); ++i) rows.push_back({Value(keys[i]), Value(static_cast<double>(i))});
  bx::CellArray table = bx::CellArray::from_rows(rows);
  double load = seconds([] { Segmenter::shared(); });
  std::printf("segmenter_load %.6f\n", load);
  std::size_t found = 0;
  double t = seconds([&] {
    for (const auto& l : lookups) {
      SimilarityOptions o;
      o.col_index_num = 2;
      o.include_score = true;
      found += nlp_vlookup(Value(l), &table, o).rows();
    }
  });
  std::printf("nlp_vlookup_total %.6f\nnlp_vlookup_count %zu\nnlp_vlookup_found %zu\n", t, lookups.size(), found);

  // Regular expressions over a column of cells.
  auto cells = lines(dir + "/cells.txt");
  std::vector<bx::Arg> cell_args(cells.begin(), cells.end());
  const bx::Arg digits(Value("\\d+")), hash(Value("#")), comma(Value(","));
  std::size_t chars = 0;
  std::vector<std::string> replaced(cell_args.size()), extracted(cell_args.size());
  t = best_seconds([&] {
    for (std::size_t i = 0; i < cell_args.size(); ++i) replaced[i] = regex_replace(cell_args[i], digits, hash).as_text();
  });
  std::printf("regexReplace %.6f\n", t);
  t = best_seconds([&] {
    for (std::size_t i = 0; i < cell_args.size(); ++i) extracted[i] = regex_extract(cell_args[i], digits, comma).as_text();
  });
  std::printf("regexExtract %.6f\n", t);
  for (const auto& r : replaced) chars += r.size();
  write_lines(dir + "/out_replace.txt", replaced);
  write_lines(dir + "/out_extract.txt", extracted);

  // Grouping and pivoting a large table.
  std::vector<Value> region, product, quarter, amount;
  {
    std::ifstream in(dir + "/rows.tsv");
    std::string r, p, q, a;
    while (std::getline(in, r, '\t') && std::getline(in, p, '\t') && std::getline(in, q, '\t') &&
           std::getline(in, a)) {
      region.emplace_back(r);
      product.emplace_back(p);
      quarter.emplace_back(q);
      amount.emplace_back(std::stod(a));
    }
  }
  std::size_t n = region.size();
  bx::DataTable data({"region", "product", "quarter", "amount"},
                     {std::move(region), std::move(product), std::move(quarter), std::move(amount)});
  std::size_t out_rows = 0;
  bx::CellArray grouped, pivoted;
  t = best_seconds([&] { grouped = group_by(data, Value("region, product"), Value("amount:sum, amount:average")); });
  std::printf("group_by %.6f\n", t);
  t = best_seconds([&] { pivoted = pivot_by(data, Value("region"), Value("quarter"), Value("amount"), Value("sum")); });
  out_rows = grouped.rows() + pivoted.rows();
  write_rows(dir + "/out_group.tsv", grouped);
  write_rows(dir + "/out_pivot.tsv", pivoted);
  std::printf("pivot_by %.6f\nrows %zu\nchecksum %zu\n", t, n, chars + out_rows);
  return 0;
}
