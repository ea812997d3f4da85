#include "conversation.hpp"

#include <cstring>
#include <ios>
#include <iostream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "console_io.hpp"
#include "word_list.hpp"

namespace {

constexpr std::string_view prompt = "Ready to delete the current tail? (enter 1 and return): ";
constexpr std::string_view badEntryMessage = "Please enter an integer, such as 1.\n";
constexpr std::string_view writeFailure = "cannot write standard output";
constexpr std::string_view readFailure = "cannot read standard input";
constexpr std::string_view memoryExhausted = "wordlist: memory exhausted\n";

// Every I/O failure ends the run here: one line on standard error, and status 1, so that an
// incomplete output is never passed off as success.
int fail(std::string_view what, int error) {
  std::cerr << "wordlist: " + std::string(what) + ": " + std::strerror(error) + "\n";
  return 1;
}

// Clears a stream's state for as long as it lives; then gives the stream back the state that it
// had, so that the caller's stream is as the caller left it.
class StateCleared {
public:
  explicit StateCleared(std::ostream& stream) : stream_(stream), state_(stream.rdstate()) {
    stream.clear();
  }
  StateCleared(const StateCleared&) = delete;
  StateCleared& operator=(const StateCleared&) = delete;
  ~StateCleared() { stream_.clear(state_); }

private:
  std::ostream& stream_;
  std::ios_base::iostate state_;
};

// The opening, then one iteration for each entry, over a list that the caller releases.
int openAndAnswerEntries(Word*& head, EntryReader& input, LineOutput& output) {
  deleteTail(head);
  printLinkedList(head);
  for (const char* word : {"one", "two", "three", "four", "five"}) {
    insertAtHead(head, word);
  }
  printLinkedList(head);

  for (;;) {
    // Flushed, so that the prompt shows while the program waits for the user.
    output << prompt;
    output.flush();
    // A failed write ends the output for good, so this one check before every wait catches
    // the failure of any line written since the last one.
    if (output.error() != 0) {
      return fail(writeFailure, output.error());
    }
    const EntryReader::Entry entry = input.next();
    if (entry == EntryReader::Entry::failed) {
      return fail(readFailure, input.error());
    }
    if (entry == EntryReader::Entry::end) {
      output << lineEnd;
      return output.error() == 0 ? 0 : fail(writeFailure, output.error());
    }
    if (entry == EntryReader::Entry::notInteger) {
      std::cerr << badEntryMessage;
      // A read that fails here ends the run at once: the next prompt would ask for input that
      // can no longer be read.
      if (!input.skipLine()) {
        return fail(readFailure, input.error());
      }
      continue;
    }
    const std::string str = deleteTail(head);
    output << "main(): you just deleted " << str << lineEnd;
    printLinkedList(head);
    output << lineEnd;
  }
}

}  // namespace

// Two descriptors of one type, in the order that their names say.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
int converse(int input, int output) {
  // Standard error keeps its buffer but starts this run with a clear state, so that only a
  // failure in this run makes the status 1.
  const StateCleared errors(std::cerr);
  const OutputRedirect toOutput(standardOutput(), output);
  Word* head = nullptr;
  int status = 1;
  try {
    EntryReader entries(input);
    status = openAndAnswerEntries(head, entries, standardOutput());
  } catch (const std::bad_alloc&) {
    // Nothing here may allocate: the message is a literal, and standard error is unbuffered.
    std::cerr << memoryExhausted;
  }
  while (head != nullptr) {
    deleteTail(head);
  }
  // A failed write to standard error leaves nowhere to say so but the exit status.
  return std::cerr ? status : 1;
}
