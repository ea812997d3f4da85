#pragma once

// Holds the whole conversation with the user over the given descriptors: shows the list empty,
// then full, then one word shorter for every integer entered, until input ends, a read or write
// fails, or memory runs out. At the end of input it closes output. Returns the exit status: 0 at
// end of input; 1 after an I/O failure, a failed close of output included, or when memory ran
// out, which it reports on errors, and 1 whenever a write to errors failed in this call.
// standardOutput() and standardError() are left pointing where the caller had them, with the
// caller's failures: one before the call is not counted, and one in it shows in the status alone.
int converse(int input, int output, int errors);
