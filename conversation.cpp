#include "conversation.hpp"

// strerrordesc_np is a GNU function, which only the C header declares.
// NOLINTNEXTLINE(modernize-deprecated-headers)
#include <string.h>

#include <array>
#include <charconv>
#include <cstddef>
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

// The system's reason for an errno, in strerror's words, written without allocating: strerror
// allocates its text for a number that the C library does not know, and returns null when that
// fails.
void writeReason(LineOutput& out, int error) {
  if (const char* const known = strerrordesc_np(error); known != nullptr) {
    out << known;
    return;
  }
  std::array<char, 16> digits{};
  const std::to_chars_result written =
      std::to_chars(digits.data(), digits.data() + digits.size(), error);
  out << "Unknown error "
      << std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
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
      // Checked, since a network file system may report only at the close a write it refused.
      output.close();
      return output.error() == 0 ? 0 : fail(writeFailure, output.error());
    }
    if (entry == EntryReader::Entry::notInteger) {
      standardError() << badEntryMessage << lineEnd;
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

// Three descriptors of one type, in the order that their names say.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
int converse(int input, int output, int errors) {
  // Each stream starts this run with no failure, so that only a failure in this run counts.
  const OutputRedirect toOutput(standardOutput(), output);
  const OutputRedirect toErrors(standardError(), errors);
  Word* head = nullptr;
  int status = 1;
  try {
    EntryReader entries(input);
    status = openAndAnswerEntries(head, entries, standardOutput());
  } catch (const std::bad_alloc&) {
    standardError() << memoryExhausted << lineEnd;
  }
  while (head != nullptr) {
    deleteTail(head);
  }
  // A failed write to standard error leaves nowhere to say so but the exit status.
  return standardError().error() == 0 ? status : 1;
}
