// The trust decision of `brivex calc` and `brivex command`: whether the
// workbook's functions that reach outside it (mail, files, programs,
// browsers) may run, asked once per workbook content (host/trust.h).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace bx {

class Workbook;

struct CalcTrust {
  bool trusted = false;  // the reaching-out functions may run
  int cells = 0;         // how many cells call them
};

// For `book`, read from `path` as the bytes of `digest` (open_workbook(path,
// digest); "" when unknown, which no list entry matches): trusted when it
// has no such cell, when `trust_flag` (--trust) is given, when the trust list
// holds `path` with that digest, or when the user answers yes (asked through
// an answers file, a message box at a display or the terminal; a yes is
// remembered for that digest). With nobody to ask, the cells are refused and
// a line on `err` says how to allow them.
// REQUIRES: the host thread; no other session services installed.
CalcTrust decide_calc_trust(const Workbook& book, const std::filesystem::path& path, const std::string& digest,
                            bool trust_flag, const std::string& answers_file, std::ostream& err);

// The trust the user gave the content read goes with the content saved:
// BookSession::save() carries it (host/book_session.h).

}  // namespace bx
