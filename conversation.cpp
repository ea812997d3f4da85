#include "conversation.hpp"

#include <cstring>
#include <ios>
#include <iostream>
#include <new>
#include <ostream>
#include <streambuf>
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

// Points a stream at a buffer, with its state cleared, for as long as it lives; then gives the
// stream back its own buffer and state, so that the caller's streams are as the caller left
// them. std::cout outlives the buffer that it is lent: it is flushed once more when the program
// ends, and must not find it gone.
class StreamLent {
public:
  StreamLent(std::ostream& stream, std::streambuf* buffer)
      : stream_(stream), state_(stream.rdstate()), previous_(stream.rdbuf(buffer)) {}
  StreamLent(const StreamLent&) = delete;
  StreamLent& operator=(const StreamLent&) = delete;
  StreamLent(StreamLent&&) = delete;
  StreamLent& operator=(StreamLent&&) = delete;
  ~StreamLent() {
    stream_.rdbuf(previous_);
    stream_.clear(state_);
  }

private:
  std::ostream& stream_;
  std::ios_base::iostate state_;
  std::streambuf* previous_;
};

// The opening, then one iteration for each entry, over a list that the caller releases.
int openAndAnswerEntries(Word*& head, EntryReader& input, const FdOutputBuffer& output) {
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
  // Standard error keeps its buffer but starts this run with a clear state, so that only a
  // failure in this run makes the status 1.
  const StreamLent errors(std::cerr, std::cerr.rdbuf());
  Word* head = nullptr;
  int status = 1;
  try {
    FdOutputBuffer outputBuffer(output);
    const StreamLent redirected(std::cout, &outputBuffer);
    EntryReader entries(input);
    status = openAndAnswerEntries(head, entries, outputBuffer);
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
