// `brivex command NAME BOOK.xlsx [--answers FILE]`: runs a registered
// workbook command on a workbook, its pickers and message boxes answered
// interactively or from the answers file, then saves the workbook.
#pragma once

#include <string>

namespace bx {

// Returns the exit code: 0 when the command ran and the book was saved; 2
// when the command did nothing (a capture with nothing to capture: the book
// is not saved); 1 on a load/save failure, an unknown command, a command that
// failed (an error it raised or showed in an error box, such as a picture
// that could not be saved) or was cancelled (a prompt cancelled, or asked
// with nobody to answer: no answers file, display or terminal). The workbook
// is saved only on success; failures are reported on stderr.
int run_command(const std::string& name, const std::string& book_path, const std::string& answers_file);

}  // namespace bx
