// The terminal the program writes to.
#pragma once

namespace kit {

// The width in columns of the terminal that standard output (or, failing
// that, standard error) is, or 0 when neither is a terminal.
int terminal_columns();

// Whether standard output is a terminal (a console on Windows), where text
// may carry colours.
bool standard_output_is_terminal();

}  // namespace kit
