#pragma once

// Holds the whole conversation with the user over the given descriptors: shows the list empty,
// then full, then one word shorter for every integer entered, until input ends, a read or write
// fails, or memory runs out. Returns the exit status: 0 at end of input; 1 after an I/O failure
// or when memory ran out, which it reports on standard error, and 1 whenever a write to
// standard error failed in this call. standardOutput() is left as the caller had it, and
// std::cerr in the state that the caller gave it: a failed write before the call is not
// counted, and one in it shows in the status alone.
int converse(int input, int output);
