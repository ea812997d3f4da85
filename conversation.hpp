#pragma once

// Holds the whole conversation with the user: reads the input descriptor given, and writes where
// the list writes, to standardOutput(), and its messages to standardError() (console_io.hpp).
// Shows the list empty, then full, then one word shorter for every integer entered, until input
// ends, a read or write fails, or memory runs out. At the end of input it closes output. Returns
// the exit status: 0 at end of input; 1 after an I/O failure, a failed close of output included,
// or when memory ran out, which it reports on standard error, and 1 whenever a write to standard
// error has failed.
int converse(int input);
