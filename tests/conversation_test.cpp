#include "conversation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "counted_allocation.hpp"

namespace {

// Standard error held in a buffer of fixed size: a stream that grew as it was written would
// need the very memory that the test takes away.
class FixedBuffer final : public std::streambuf {
public:
  FixedBuffer() { setp(text_.data(), text_.data() + text_.size()); }
  [[nodiscard]] std::string_view text() const {
    return {pbase(), static_cast<std::size_t>(pptr() - pbase())};
  }

private:
  std::array<char, 256> text_{};
};

struct Ending {
  int status = -1;
  std::string out;
  std::string err;
  long blocksLeft = 0;  // allocated by the conversation and not released
};

// The conversation over pipes, on input that fits in one, with allocation failing for good
// from the given number of allocations on (-1: never).
Ending converseFailingAfter(std::string_view input, long allocations) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  Ending run;
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return run;
  }
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);

  FixedBuffer err;
  std::streambuf* const standardError = std::cerr.rdbuf(&err);
  const long blocksBefore = allocation::liveBlocks();
  allocation::failAfter(allocations);
  run.status = converse(in[0], out[1]);
  allocation::failAfter(-1);
  run.blocksLeft = allocation::liveBlocks() - blocksBefore;
  std::cerr.rdbuf(standardError);
  close(in[0]);
  close(out[1]);

  run.err = err.text();
  std::array<char, 4096> buffer{};
  for (ssize_t count = 0; (count = read(out[0], buffer.data(), buffer.size())) > 0;) {
    run.out.append(buffer.data(), static_cast<std::size_t>(count));
  }
  close(out[0]);
  return run;
}

TEST(Conversation, MemoryExhaustedIsReportedAndTheListReleased) {
  const Ending whole = converseFailingAfter("1\n", -1);
  ASSERT_EQ(whole.status, 0);
  // Every allocation in turn fails first: the buffers', then each node's as the list is built,
  // the first one's while the list is empty and the later ones' while it holds words.
  const std::string opening = "Sorry the list is empty\n(empty)\n";
  long whileBuilding = 0;
  for (long allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocation fails after " + std::to_string(allowed));
    const Ending run = converseFailingAfter("1\n", allowed);
    EXPECT_EQ(run.blocksLeft, 0);
    if (run.status == 0) {
      EXPECT_EQ(run.out, whole.out);
      break;
    }
    whileBuilding += run.out == opening ? 1 : 0;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wordlist: memory exhausted\n");
    EXPECT_TRUE(whole.out.starts_with(run.out)) << "written: " << run.out;
    ASSERT_LT(allowed, 100) << "the conversation never ran whole";
  }
  EXPECT_GE(whileBuilding, 2) << "no failure at the first node and at a later one";
}

}  // namespace
