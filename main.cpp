#include <unistd.h>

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

// Shows the list empty, then full, then one word shorter for every integer entered. Returns
// the exit status once input ends or a read or write fails.
int converse(Word*& head, EntryReader& input, const FdOutputBuffer& output) {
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
      input.skipLine();
      continue;
    }
    const std::string str = deleteTail(head);
    std::cout << "main(): you just deleted " << str << std::endl;
    printLinkedList(head);
    std::cout << std::endl;
  }
}

}  // namespace

int main() {
  FdOutputBuffer output(STDOUT_FILENO);
  std::streambuf* const standardOutput = std::cout.rdbuf(&output);
  EntryReader input(STDIN_FILENO);
  Word* head = nullptr;

  const int status = converse(head, input, output);

  while (head != nullptr) {
    deleteTail(head);
  }
  // std::cout is flushed once more after main returns, when output no longer exists.
  std::cout.rdbuf(standardOutput);
  return status;
}
