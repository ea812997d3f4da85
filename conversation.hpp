#pragma once

// Holds the whole conversation with the user over the given descriptors: shows the list empty,
// then full, then one word shorter for every integer entered, until input ends or a read or
// write fails. Returns the exit status: 0 at end of input, 1 after an I/O failure, which it
// reports on standard error.
int converse(int input, int output);
