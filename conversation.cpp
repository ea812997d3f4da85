#include "conversation.hpp"

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "console_io.hpp"
#include "word_list.hpp"

namespace {

constexpr std::string_view prompt = "Ready to delete the current tail? (enter 1 and return): ";
constexpr std::string_view badEntryMessage = "Please enter an integer, such as 1.\n";
constexpr std::string_view writeFailure = "cannot write standard output";
constexpr std::string_view readFailure = "cannot read standard input";

// Every I/O failure ends the run here: one line on standard error, and status 1, so that an
// incomplete output is never passed off as success.
int fail(std::string_view what, int error) {
  std::cerr << "wordlist: " + std::string(what) + ": " + std::strerror(error) + "\n";
  return 1;
}

// The opening, then one iteration for each entry, over a list that the caller releases.
int talk(Word*& head, EntryReader& input, const FdOutputBuffer& output) {
  deleteTail(head);
  printLinkedList(head);
  for (const char* word : {"one", "two", "three", "four", "five"}) {
    insertAtHead(head, word);
  }
  printLinkedList(head);

  for (;;) {
    // Flushed, so that the prompt shows while the program waits for the user.
    std::cout << prompt << std::flush;
    // A failed write leaves the stream bad for good, so this one check before every wait
    // catches the failure of any line written since the last one.
    if (!std::cout) {
      return fail(writeFailure, output.error());
    }
    const EntryReader::Entry entry = input.next();
    if (entry == EntryReader::Entry::failed) {
      return fail(readFailure, input.error());
    }
    if (entry == EntryReader::Entry::end) {
      std::cout << std::endl;
      return std::cout ? 0 : fail(writeFailure, output.error());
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
    std::cout << "main(): you just deleted " << str << std::endl;
    printLinkedList(head);
    std::cout << std::endl;
  }
}

}  // namespace

// Two descriptors of one type, in the order that their names say.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
int converse(int input, int output) {
  FdOutputBuffer outputBuffer(output);
  std::streambuf* const standardOutput = std::cout.rdbuf(&outputBuffer);
  EntryReader entries(input);
  Word* head = nullptr;

  const int status = talk(head, entries, outputBuffer);

  while (head != nullptr) {
    deleteTail(head);
  }
  // std::cout outlives outputBuffer: it is flushed once more when the program ends.
  std::cout.rdbuf(standardOutput);
  return status;
}
