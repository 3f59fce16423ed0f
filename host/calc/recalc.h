// Workbook recalculation: evaluates every formula of a workbook in dependency
// order through the binding layer, spills array and table results, and runs
// progress streams to their end.
//
// Streams run side by side on the event loop (host/run/stream_runner.h), at most
// `net.max_streams` network streams at once; the other formulas are evaluated
// meanwhile. A formula that reads a streaming cell waits for the stream's
// final value. A streaming cell shows #GETTING_DATA until its first value; a
// stream stopped before any value leaves #N/A ("stopped before its first
// value"); a stopped stream keeps its last value, and the formulas reading it
// are evaluated with that value.
//
// Host thread only. Errors of single formulas become error values in their
// cells (and entries in the report); the calculation itself does not fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"
#include "host/book/a1.h"
#include "host/calc/context.h"
#include "host/calc/error_lines.h"
#include "host/calc/host_context.h"

namespace bx {

struct CalcOptions {
  // Called for every value a progress stream yields (cell address, value).
  std::function<void(const std::string& cell, const Value& v)> on_progress;
  // Polled while streams run; true stops them all (Ctrl-C, --seconds), and
  // the functions that run long over a large range (distinct rows, groups,
  // pivots): those give up, their cells showing #N/A "stopped before it
  // finished", and the other formulas are calculated as usual. Called from
  // one thread at a time, though not always the host thread.
  std::function<bool()> should_stop;
  // Asked before a formula acts outside the workbook (mail, requests,
  // downloads, notices, pages): true once a stop was asked, even while
  // should_stop still gives the streams running their grace (a first
  // Ctrl-C). From then on nothing new acts: the formulas still waiting to
  // act, and those reading them, show #N/A "stopped before it finished"
  // (CalcReport::not_calculated); the streams running go on as should_stop
  // lets them. Unset: should_stop alone. Host thread only.
  std::function<bool()> stop_asked;
  // A cell's stream started running / ended (finished, failed or stopped).
  // A stream that was stopped while it waited for a network slot ends
  // without having started.
  std::function<void(const std::string& cell)> on_stream_start;
  std::function<void(const std::string& cell)> on_stream_end;
  // A line a function printed (its diagnostics' status channel).
  std::function<void(const std::string& cell, const std::string& line)> on_status;
  // The progress of the calculation's phases (reading the formulas,
  // ordering them, calculating, calculating again): called every 1,024
  // steps of a phase with the steps done of its total (from 0), and once
  // with done == total when it ends. Host thread only.
  std::function<void(const std::string& phase, std::size_t done, std::size_t total)> on_phase;
  // Once should_stop said true the calculation goes on for this much
  // processor time, less what its halt is expected to take on a book of
  // millions of formulas (the quick formulas still calculate), then halts in
  // whatever phase it is: the formulas it did not calculate show #N/A
  // "stopped before it finished" (CalcReport::not_calculated); the spills
  // of earlier calculations are emptied as in any calculation, so the book
  // stays whole.
  double stop_grace_seconds = 0.25;
  // Halted before it calculated anything again, the calculation keeps the
  // result of each formula calculated before the stop that nothing it read
  // changed after; it looks at them in the order they were calculated, in
  // blocks of 1,024, for at most this much processor time: the formulas it
  // has not looked at by then show the stop too, so that a book of
  // millions of formulas halts within a fraction of a second.
  double halt_vouch_seconds = 0.15;
  // The user trusts the workbook: functions that reach outside it (mail,
  // files, programs, browsers) run. Otherwise their cells show a
  // PermissionError and the other cells calculate as usual.
  bool trusted = false;
};

struct CalcReport {
  // The stop came before any formula was calculated (while the formulas
  // were read or ordered, or as the first was about to be) and halted the
  // calculation (the formulas of its grace did not finish the book):
  // nothing acted, and the results are not the book's, whose earlier
  // values would be lost to the stop's mark; the spills of the last
  // calculation may already be emptied in it. It is not to be saved.
  bool stopped_before_calculating = false;
  // The phase the stop came in ("reading formulas", "ordering formulas",
  // "calculating", "calculating again"), and the processor time from then
  // to the calculation's end; empty and 0 without a stop.
  std::string stop_phase;
  double seconds_after_stop = 0;
  int formulas = 0;  // calculated here
  int errors = 0;     // not_calculated included
  // Formulas the stop left without a result (CalcOptions::stop_grace_seconds):
  // each shows #N/A "stopped before it finished". Counted as errors, not
  // listed in `messages`; the first kCellsNamed are named.
  static constexpr int kCellsNamed = 20;
  int not_calculated = 0;
  std::vector<std::string> not_calculated_cells;
  // Formulas calling functions that are not the add-in's (SUM, VLOOKUP ...)
  // keep the values saved by the program that wrote the file: "kept, not
  // calculated here". They count neither as formulas nor as errors.
  // The first kCellsNamed are named.
  int kept = 0;
  std::vector<std::string> kept_cells;
  // "Sheet1!B2: #VALUE! TypeError: ..." for every formula that ended in an error.
  ErrorLines messages;
  // Streaming cells the stop (CalcOptions::should_stop: Ctrl-C, --seconds)
  // ended before their stream did: they keep the last value streamed (an
  // unfinished answer, the rows read so far), or #N/A when none came. (A
  // function that gave up at the stop is an error of its cell instead.)
  int stopped = 0;
  std::vector<std::string> stopped_cells;
  // Fixed array areas (entered over an area, or read without the
  // dynamic-array mark: openpyxl's, an earlier version's spills) whose last
  // result was larger than the area and was cut to it, as the spreadsheet
  // program cuts it: "R!C1: the 8x1 result is cut to its array area $C$1:$C$4
  // (4x1)". Not errors: the cells show what fits.
  std::vector<std::string> cut;
};

// Evaluates every formula of `book` (array formulas and formulas whose result
// spills included) and stores the results in the cells. Formulas that read
// their own cells, directly or through others, are rings (circular
// references, host/calc/rings.h): only the members show #CALC! naming them;
// a formula reading a member reads that error as data. Formulas of other
// programs' functions are kept (see CalcReport::kept), with every cell of
// their array areas.
//
// A calculation gives what a first calculation of the book as the user left
// it gives: every cell an earlier result spilled into is emptied before any
// result is written (a cell the user typed into since stays), so no result
// depends on the extents of earlier results or on the order of anchors.
// Where a spill may go is decided by write_array_result's rule, against the
// cells of the book and the spills of this calculation: of two spills that
// would overlap, the one written first (formulas go in dependency order,
// then sheet by sheet and row by row) keeps its cells and the other shows
// #SPILL! naming the cell and the anchor it holds the result of. The saved
// book never holds two overlapping areas.
//
// Test seam: with BRIVEX_TEST_CALC_BEGUN_FIFO naming a FIFO, the calculation
// holds once its formulas are read, before any is calculated, until a writer
// has opened that FIFO and closed it (host/files/test_fifo.h): a test stops
// it there.
CalcReport recalculate(Application& app, Workbook& book, const CalcOptions& options = {});

// A formula cell that calls a function reaching outside the workbook
// (FunctionSpec::reaches_out): "Sheet1!B2" and its formula "=bt_Mail(...)".
struct ReachingCell {
  std::string cell;
  std::string formula;
};
// Every such cell of `book`, sheet by sheet in row-major order: what a trust
// question lists. Found in the parsed forms the calculation evaluates (the
// same parser, the same look-up of names), so no spelling the evaluator
// runs escapes the list; a text that does not parse runs nothing and is
// not listed. The parsed forms are kept in the cells for the calculation.
std::vector<ReachingCell> cells_reaching_out(const Workbook& book);

// Writes a function result into the sheet at (row, col): a value into the
// cell; an array or table spilled right and down. Cells spilled by the
// previous result of the same anchor are cleared first (the formats of
// their own stay). The anchor shows #SPILL! instead, and nothing is
// overwritten, when a cell the spill needs holds a value or a formula, lies
// in a merged area or in the area of a fixed array formula or of another
// program's formula, when the spill would leave the sheet, or when its new
// cells would take the workbook past `xlsx.max_cells` (the limit a file is
// read with, so the saved file always loads). Only stored cells are looked
// at: a spill of any size costs its own cells. Empty values of a result
// take no cell. A formula whose result is an array becomes a spilling
// formula (Cell::dynamic_array). A fixed-area array formula fills exactly
// its area instead (#N/A beyond the result, a single value or 1x1 result
// repeated; a result larger than the area is cut; cells of the area holding
// another formula are left alone).
void write_result(Worksheet& sheet, int row, int col, const Value& v);
void write_array_result(Worksheet& sheet, int row, int col, const CellArray& a);

}  // namespace bx
