// FakeDialogHost: a DialogHost for tests. Picks are answered from a queue,
// header rows come from a table of addresses, and every write is recorded.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dialogs/base/dialog_host.h"

namespace bx::panel {

class FakeDialogHost : public DialogHost {
 public:
  struct Write {
    std::string formula;
    bool array;
    std::vector<std::string> text_reads;
  };
  struct Sheet {
    std::string name;
    CellArray table;
  };

  // Queue answers for the range input box.
  void answer_pick(std::string address, long long cells = 1, std::size_t areas = 1) {
    picks_.push_back(Result<std::optional<PickedRange>>(std::optional<PickedRange>(PickedRange{std::move(address), cells, areas})));
  }
  void answer_cancel() { picks_.push_back(Result<std::optional<PickedRange>>(std::optional<PickedRange>())); }
  void answer_failure(std::string message) {
    picks_.push_back(Result<std::optional<PickedRange>>(Status::IOError(std::move(message))));
  }

  std::map<std::string, std::vector<Value>> headers;   // address -> first row
  std::map<std::string, std::string> header_failures;  // address -> message
  Status next_write_status;                            // returned by the next write_formula
  Status next_sheet_status;
  std::vector<Write> writes;
  std::vector<Sheet> sheets;
  std::vector<std::string> prompts, urls, header_reads;

  Result<std::optional<PickedRange>> pick_range(const std::string& prompt, const std::string& title) override {
    prompts.push_back(prompt + "|" + title);
    if (picks_.empty()) return std::optional<PickedRange>();
    auto r = picks_.front();
    picks_.pop_front();
    return r;
  }
  Result<std::vector<Value>> first_row_values(const std::string& address) override {
    header_reads.push_back(address);
    if (auto f = header_failures.find(address); f != header_failures.end()) return Status::IOError(f->second);
    auto it = headers.find(address);
    if (it == headers.end()) return Status::NotFound("no such range " + address);
    return it->second;
  }
  Status write_formula(const std::string& formula, bool array, const std::vector<std::string>& text_reads) override {
    Status s = next_write_status;
    next_write_status = Status::Ok();
    if (s.ok()) writes.push_back({formula, array, text_reads});
    return s;
  }
  Status create_example_sheet(const std::string& name, const CellArray& table) override {
    Status s = next_sheet_status;
    next_sheet_status = Status::Ok();
    if (s.ok()) sheets.push_back({name, table});
    return s;
  }
  void open_url(const std::string& url) override { urls.push_back(url); }
  std::string target_cell() const override { return target; }
  std::string target;  // the cell the dialogs show they write into ("" none)

 private:
  std::deque<Result<std::optional<PickedRange>>> picks_;
};

}  // namespace bx::panel
