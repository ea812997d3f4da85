#include "conversation.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "console_io.hpp"
#include "word_list.hpp"

namespace {

constexpr std::string_view prompt = "Ready to delete the current tail? (enter 1 and return): ";
constexpr std::string_view badEntryMessage = "Please enter an integer, such as 1.";
constexpr std::string_view writeFailure = "cannot write standard output";
constexpr std::string_view readFailure = "cannot read standard input";
constexpr std::string_view memoryExhausted = "wordlist-demo: memory exhausted";

// The system's reason for an errno, in strerror's words. The C library allocates the text of a
// number that it does not know, and when that fails gives null or "Unknown error" alone: the
// number is then written here, with nothing allocated.
void writeReason(LineOutput& out, int error) {
  const char* const reason = std::strerror(error);
  const std::string_view text =
      reason != nullptr ? reason : "Unknown error";  // GCOVR_EXCL_BR_LINE: one C library, one way
  out << text;
  if (text == "Unknown error") {
    std::array<char, 16> digits{};
    const std::to_chars_result written =
        std::to_chars(digits.data(), digits.data() + digits.size(), error);
    out << " "
        << std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
  }
}

// Every I/O failure ends the run here: one line on standard error, and status 1, so that an
// incomplete output is never passed off as success. The line goes out in its pieces, and nothing
// is allocated, so that a failure is reported as itself even once memory has run out.
int fail(std::string_view what, int error) {
  LineOutput& errors = standardError();
  errors << "wordlist-demo: " << what << ": ";
  writeReason(errors, error);
  errors << lineEnd;
  return 1;
}

// The opening, then one iteration for each entry, over a list that the caller releases. It
// writes where the list does: to standardOutput(), and its messages to standardError().
int openAndAnswerEntries(Word*& head, EntryReader& input) {
  LineOutput& output = standardOutput();
  LineOutput& errors = standardError();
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
      // Checked, since a network file system may report only at the close a write it refused.
      output.close();
      return output.error() == 0 ? 0 : fail(writeFailure, output.error());
    }
    if (entry == EntryReader::Entry::notInteger) {
      errors << badEntryMessage << lineEnd;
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

int converse(int input) {
  Word* head = nullptr;
  int status = 1;
  try {
    EntryReader entries(input);
    status = openAndAnswerEntries(head, entries);
  } catch (const std::bad_alloc&) {  // GCOVR_EXCL_BR_LINE: nothing else is thrown to pass on
    // A write that failed before memory ran out is the first failure, and the one reported.
    if (standardOutput().error() != 0) {
      fail(writeFailure, standardOutput().error());
    } else {
      standardError() << memoryExhausted << lineEnd;
    }
  }
  while (head != nullptr) {
    deleteTail(head);
  }
  // A failed write to standard error leaves nowhere to say so but the exit status.
  return standardError().error() == 0 ? status : 1;
}
