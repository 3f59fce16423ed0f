// nlp_vlookup: segmentation against python3-jieba and scores against
// python3-sklearn on the shared fixtures, then the documented behaviours.
#include "cellfuncs/text/similarity_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cellfuncs/text/segmenter.h"
#include "cellfuncs/text/test_util.h"
#include "core/status.h"

namespace bx::text {
namespace {

// Each fixture case holds a text and its expected token list; the shared segmenter's cut must
// return exactly that list, element by element and in order.
TEST(SegmenterTest, AgreesWithPythonJiebaOnFixture) {
  for (const auto& c : testing::load_fixture("jieba_cases.json")) {
    SCOPED_TRACE(c["text"].get<std::string>());
    EXPECT_EQ(Segmenter::shared().cut(c["text"].get<std::string>()), c["expect"].get<std::vector<std::string>>());
  }
}

TEST(SegmenterTest, CompiledDictionaryCutsAsTheFreshOne) {
  // The folder name carries the process id so two test processes never share or delete each
  // other's cache, and it is cleared first so the first segmenter below finds no compiled file.
  auto cache = std::filesystem::temp_directory_path() / ("segmenter_cache_" + std::to_string(::getpid()));
  std::filesystem::remove_all(cache);
  // Order matters: fresh, built first, must not report its dictionary as coming from the cache,
  // while mapped, built second over the same folder, must; swapping the two lines would break both
  // expectations.
  Segmenter fresh(Segmenter::default_dict_dir(), cache);
  Segmenter mapped(Segmenter::default_dict_dir(), cache);
  EXPECT_FALSE(fresh.dictionary_from_cache());
  EXPECT_TRUE(mapped.dictionary_from_cache());
  for (const auto& c : testing::load_fixture("jieba_cases.json")) {
    SCOPED_TRACE(c["text"].get<std::string>());
    EXPECT_EQ(mapped.cut(c["text"].get<std::string>()), c["expect"].get<std::vector<std::string>>());
  }
  std::filesystem::remove_all(cache);
}

TEST(SegmenterTest, MissingDictionaryIsAnError) {
  EXPECT_THROW(Segmenter("/nonexistent/dict"), CallError);
}

TEST(SimilarityTest, ScoresAgreeWithSklearnOnFixture) {
  for (const auto& c : testing::load_fixture("similarity_cases.json")) {
    SCOPED_TRACE(c["lookup"].get<std::string>() + " / " + c["tokenizer"].get<std::string>());
    auto keys = c["keys"].get<std::vector<std::string>>();
    std::string tok = c["tokenizer"];
    // similarity_scores always receives the tokenizer name in lower case, whatever case the
    // fixture uses.
    for (auto& ch : tok) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto got = similarity_scores(c["lookup"], keys, tok);
    auto expect = c["expect"].get<std::vector<double>>();
    // An assert, not an expect, so a length mismatch ends this case before the loop below indexes
    // past the shorter vector.
    ASSERT_EQ(got.size(), expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expect[i], 1e-9) << keys[i];
  }
}

CellArray table(std::vector<std::vector<Value>> rows) { return CellArray::from_rows(rows); }

TEST(NlpVlookupTest, Cases) {
  CellArray fruit = table({{"apple pie", 1.0}, {"apple tart", 2.0}, {"banana", 3.0}});
  // The brace lists fill SimilarityOptions by position: column number, score column, all matching
  // rows, then threshold; "nothing reaches" shows that a column past the table's width is no error
  // when no row is selected.
  struct {
    const char* name;
    Value lookup;
    SimilarityOptions o;
    std::vector<std::vector<std::string>> expect;  // py_str of each row
  } cases[] = {
      {"best row", "apple pie", {}, {{"apple pie"}}},
      {"with score", "apple pie", {1, true}, {{"apple pie", "1.0"}}},
      {"all matches", "apple pie", {1, true, true}, {{"apple pie", "1.0"}, {"apple tart", "0.5"}}},
      {"threshold 0 keeps all", "apple pie", {2, false, true, Value(0.0)}, {{"1.0"}, {"2.0"}, {"3.0"}}},
      {"second column", "apple pie", {2}, {{"1.0"}}},
      {"nothing reaches", "cherry", {9}, {}},
      {"threshold 1 accepted", "banana", {1, false, false, Value(1)}, {{"banana"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CellArray got = nlp_vlookup(c.lookup, &fruit, c.o);
    ASSERT_EQ(got.rows(), c.expect.size());
    for (std::size_t r = 0; r < got.rows(); ++r) {
      ASSERT_EQ(got.cols(), c.expect[r].size());
      for (std::size_t k = 0; k < got.cols(); ++k) {
        // Score cells are numbers compared with a tolerance: "0.5" anywhere, and "1.0" only in
        // column 1, the score column; a "1.0" in column 0 is a table value and goes through the
        // exact py_str comparison.
        if (c.expect[r][k] == "0.5") EXPECT_NEAR(got.at(r, k).as_number(), 0.5, 1e-12);
        else if (c.expect[r][k] == "1.0" && k == 1) EXPECT_NEAR(got.at(r, k).as_number(), 1.0, 1e-12);
        else EXPECT_EQ(py_str(got.at(r, k)), c.expect[r][k]);
      }
    }
  }
}

TEST(NlpVlookupTest, Errors) {
  CellArray fruit = table({{"apple pie", 1.0}, {"banana", 3.0}});
  struct {
    const char* name;
    Value lookup;
    const CellArray* t;
    SimilarityOptions o;
    const char* message;
  } cases[] = {
      {"no lookup", Value(), &fruit, {}, "Both lookup_value and table_array must be provided"},
      {"no table", "x", nullptr, {}, "Both lookup_value and table_array must be provided"},
      {"threshold high", "x", &fruit, {1, false, false, Value(1.5)}, "threshold must be between 0 and 1"},
      {"threshold low", "x", &fruit, {1, false, false, Value(-0.1)}, "threshold must be between 0 and 1"},
      {"column 0", "x", &fruit, {0}, "col_index_num must be an integer greater than or equal to 1"},
      {"column past end", "apple", &fruit, {5}, "single positional indexer is out-of-bounds"},
  };
  // "column past end" uses a lookup that matches a row, since an out-of-range column is only
  // reported once a selected row is read.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      nlp_vlookup(c.lookup, c.t, c.o);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      // Only a substring of the message is required, so text before or after the expected message
      // does not fail the case.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  CellArray letters = table({{"a"}, {"b"}});
  EXPECT_THROW(nlp_vlookup(Value("a"), &letters, {}), CallError);  // no \w\w+ word anywhere
}

TEST(NlpVlookupTest, CjkRulesAndEmptyKeys) {
  CellArray banks = table({{"中国银行", 1.0}, {"招商银行", 2.0}, {Value(), 3.0}});
  // An empty lookup text scores 0 everywhere.
  EXPECT_EQ(nlp_vlookup(Value(""), &banks, {1, false, true, Value(0.0)}).rows(), 3u);
  // Any positive threshold, even 0.01, drops all three rows, so a row is kept when its score
  // equals the threshold and a zero score survives only at 0.
  EXPECT_EQ(nlp_vlookup(Value(""), &banks, {1, false, true, Value(0.01)}).rows(), 0u);
  // The empty key is returned only at threshold 0, last.
  CellArray all = nlp_vlookup(Value("银行"), &banks, {2, true, true, Value(0.0)});
  // Row 2 is the empty key, placed after both bank rows, with its column 2 value 3.0 and a score
  // of 0.0.
  ASSERT_EQ(all.rows(), 3u);
  EXPECT_EQ(all.at(2, 0), Value(3.0));
  EXPECT_EQ(all.at(2, 1), Value(0.0));
  // Chinese lookup against non-CJK keys uses term counts: no \w\w+ overlap.
  CellArray latin = table({{"bank of china"}});
  // Threshold 0 returns the row despite a zero score, and column 1 gives back the key text itself.
  EXPECT_EQ(nlp_vlookup(Value("中国银行"), &latin, {1, false, true, Value(0.0)}).at(0, 1 - 1), Value("bank of china"));
}

}  // namespace
}  // namespace bx::text
