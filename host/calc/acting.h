// When a formula that acts outside the book (a page written, a mail, a
// request, a download, a notice ...: FunctionSpec::acts) may act.
//
// The rule: a formula acts once in a calculation, and only when every cell
// it reads holds its final value, that is when no formula that is not final
// may still move a cell it reads (host/calc/may_move.h says which may move
// which). Formulas moved only by the formula itself do not hold it back:
// they read its result, so what they change is a ring through its own
// result, which the calculation shows once it happens. A formula that acts
// is never acted on a guess: where two or more formulas waiting to act may
// each move what another reads (a tie), the one whose cells the others read
// goes first; where none is, none of them acts and each shows tie_text().
//
// Decided from: the parts of the move graph (which must be built), and what
// the calculation tells of each formula now (FormulaState). The rule never
// calculates, writes a cell or marks a formula: the calculation acts on its
// answer. Host thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/calc/may_move.h"

namespace bx {

enum class FormulaState {
  kFinal,              // its value is final (as far as its own inputs go)
  kWaitsToAct,         // waits to act
  kStreams,            // its stream runs (an acting formula that acted, or any stream)
  kSettling,           // dirty: to be calculated again, running again, or waiting for that
  kNotYetCalculated,   // waits for formulas whose cells it reads (those that act first)
};

struct ActChoice {
  std::vector<FormulaId> go;                // may act now
  std::vector<std::vector<FormulaId>> ties; // each a tie none of whose members may act
};

// Which of `waiting` (formulas waiting to act) may act now. A formula whose
// part is not open waits; one alone in its part goes; in a larger part the
// formulas still settling settle first, then those whose reads are moved by
// no other formula not final (but for ones only they move) go, and, when
// none can and no stream of the part runs, the tie is decided as above.
ActChoice choose_acts(MoveGraph& graph, const std::vector<FormulaId>& waiting,
                      const std::function<FormulaState(FormulaId)>& state);

// The text of the #CALC! error each member of a tie shows: "it and F!C1 may
// each change what the other reads, so neither acted ...". `others`: the
// other members' cell names.
std::string tie_text(const std::vector<std::string>& others);

}  // namespace bx
