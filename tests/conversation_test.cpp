#include "conversation.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "counted_allocation.hpp"
#include "outcome.hpp"
#include "required_call.hpp"
#include "transcript.hpp"

namespace {

// Standard error held in a buffer of fixed size: a stream that grew as it was written would
// need the very memory that the test takes away. It refuses every write while told to, as a
// full device would.
class FixedBuffer final : public std::streambuf {
public:
  FixedBuffer() { refuse(false); }
  [[nodiscard]] std::string_view text() const {
    return {pbase(), static_cast<std::size_t>(pptr() - pbase())};
  }
  // Writes beyond the buffer's end fail, so an empty one fails them all.
  void refuse(bool refusing) {
    setp(text_.data(), refusing ? text_.data() : text_.data() + text_.size());
  }

private:
  std::array<char, 256> text_{};
};

// A file in memory, holding the given bytes, read from its start. Unlike a pipe, it takes any
// amount of input before the conversation starts and any amount of output with no one reading
// it, so that no case can leave the conversation blocked on a full pipe.
int memoryFile(std::string_view bytes) {
  const int fd = requireCall(memfd_create("conversation", MFD_CLOEXEC), "memfd_create");
  for (std::size_t written = 0; written < bytes.size();) {
    written += static_cast<std::size_t>(
        requireCall(write(fd, bytes.data() + written, bytes.size() - written), "write"));
  }
  requireCall(lseek(fd, 0, SEEK_SET), "lseek");
  return fd;
}

// All that a file holds, read from where it is.
std::string contents(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t count = 0;
       (count = requireCall(read(fd, buffer.data(), buffer.size()), "read")) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return text;
}

// The conversation on the given input, with allocation failing for good from the given number
// of allocations on (-1: never), and standard error wherever the caller points it; the caller
// fills in what it holds. Checks that the conversation releases every block that it allocates.
Outcome converseOver(std::string_view input, long allocations = -1) {
  const int in = memoryFile(input);
  const int out = memoryFile("");
  Outcome outcome;
  const long blocksBefore = allocation::liveBlocks();
  allocation::failAfter(allocations);
  outcome.status = converse(in, out);
  allocation::failAfter(-1);
  EXPECT_EQ(allocation::liveBlocks() - blocksBefore, 0) << "blocks left allocated";
  close(in);
  requireCall(lseek(out, 0, SEEK_SET), "lseek");
  outcome.out = contents(out);
  close(out);
  return outcome;
}

// Standard error in a FixedBuffer for as long as it lives.
class ErrorsHeld {
public:
  ErrorsHeld() : previous_(std::cerr.rdbuf(&buffer)) {}
  ErrorsHeld(const ErrorsHeld&) = delete;
  ErrorsHeld& operator=(const ErrorsHeld&) = delete;
  ~ErrorsHeld() { std::cerr.rdbuf(previous_); }

  FixedBuffer buffer;

private:
  std::streambuf* previous_;
};

Outcome converseFailingAfter(std::string_view input, long allocations) {
  const ErrorsHeld errors;
  Outcome outcome = converseOver(input, allocations);
  outcome.err = errors.buffer.text();
  return outcome;
}

TEST(Conversation, MemoryExhaustedIsReportedAndTheListReleased) {
  const Outcome whole = converseFailingAfter("1\n", -1);
  ASSERT_EQ(whole.status, 0);
  // Every allocation in turn fails first: the buffers', then each node's as the list is built,
  // the first one's while the list is empty and the later ones' while it holds words.
  long whileBuilding = 0;
  for (long allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocation fails after " + std::to_string(allowed));
    const Outcome run = converseFailingAfter("1\n", allowed);
    if (run.status == 0) {
      EXPECT_EQ(run.out, whole.out);
      break;
    }
    whileBuilding += run.out == transcript::whileEmpty ? 1 : 0;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wordlist: memory exhausted\n");
    EXPECT_TRUE(whole.out.starts_with(run.out)) << "written: " << run.out;
    ASSERT_LT(allowed, 100) << "the conversation never ran whole";
  }
  EXPECT_GE(whileBuilding, 2) << "no failure at the first node and at a later one";
}

TEST(Conversation, StatusTellsOfStandardErrorInThisCallAlone) {
  // A bad entry, so that the conversation writes to standard error.
  const std::string input = "x\n1\n";
  {
    SCOPED_TRACE("a write by the caller failed before the call");
    ErrorsHeld errors;
    errors.buffer.refuse(true);
    std::cerr << "the caller's own line" << std::flush;
    ASSERT_TRUE(std::cerr.bad());
    errors.buffer.refuse(false);
    const Outcome outcome = converseOver(input);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(errors.buffer.text(), transcript::badEntry);
    EXPECT_TRUE(std::cerr.bad()) << "the caller's failure is the caller's to clear";
  }
  {
    SCOPED_TRACE("a write in the call failed");
    ErrorsHeld errors;
    errors.buffer.refuse(true);
    const Outcome outcome = converseOver(input);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(std::cerr.good()) << "the call's failure shows in its status alone";
  }
}

}  // namespace
