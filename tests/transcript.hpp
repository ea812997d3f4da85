// What the program writes, as its user sees it, written once for every test that compares
// output: the end-to-end tests, the conversation's own and the fuzz target's model. Each text is
// whole lines, but for the prompt, which waits on its line for the entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace transcript {

// The list tried while empty, before it is built.
inline const std::string whileEmpty = "Sorry the list is empty\n(empty)\n";
// All that comes before the first prompt: then the list built and printed.
inline const std::string opening = whileEmpty + "five, four, three, two, one, \n";
inline const std::string prompt = "Ready to delete the current tail? (enter 1 and return): ";
// On standard error, for each entry that is not an integer.
inline const std::string badEntry = "Please enter an integer, such as 1.\n";
// On standard error, the line that ends a run on a failure.
inline std::string failure(std::string_view what, int error) {
  return "wordlist-demo: " + std::string(what) + ": " + std::strerror(error) + "\n";
}
inline std::string cannotWrite(int error) { return failure("cannot write standard output", error); }
inline std::string cannotRead(int error) { return failure("cannot read standard input", error); }
inline const std::string memoryExhausted = "wordlist-demo: memory exhausted\n";
// What each integer entered writes, in order; every one after the last writes the last again.
inline const std::array<std::string, 6> deletions = {
    "main(): you just deleted one\nfive, four, three, two, \n\n",
    "main(): you just deleted two\nfive, four, three, \n\n",
    "main(): you just deleted three\nfive, four, \n\n",
    "main(): you just deleted four\nfive, \n\n",
    "main(): you just deleted five\n(empty)\n\n",
    "Sorry the list is empty\nmain(): you just deleted \n(empty)\n\n",
};

// Standard output of a run up to its last prompt, for its events in turn: 'd' an integer entered,
// which deletes, and 'x' a bad entry, which writes on standard error alone.
inline std::string answered(std::string_view events) {
  std::string out = opening + prompt;
  std::size_t deleted = 0;
  for (const char event : events) {
    if (event == 'd') {
      out += deletions.at(std::min(deleted++, deletions.size() - 1));
    }
    out += prompt;
  }
  return out;
}
// Standard output of a whole run, to the end of input, which ends the last prompt's line.
inline std::string wholeRun(std::string_view events) { return answered(events) + "\n"; }
// Standard error of a run of these events with no failure: the message of each bad entry.
inline std::string badEntries(std::string_view events) {
  std::string err;
  for (const char event : events) {
    if (event == 'x') {
      err += badEntry;
    }
  }
  return err;
}

}  // namespace transcript
