#include "conversation.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "counted_allocation.hpp"
#include "outcome.hpp"
#include "output_redirect.hpp"
#include "required_call.hpp"
#include "transcript.hpp"
#include "wrapped_calls.hpp"

// This test is linked with -Wl,--wrap=write, so that a write to one file can fail with any errno.

namespace {

// The file, by its inode, to which every write fails with error; none while error is 0.
struct FailingFile {
  ino_t inode = 0;
  int error = 0;
};
FailingFile failing;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  struct stat file = {};
  if (failing.error != 0 && fstat(fd, &file) == 0 && file.st_ino == failing.inode) {
    errno = failing.error;
    return -1;
  }
  return __real_write(fd, buffer, count);
}

namespace {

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

// All that a file holds.
std::string contents(int fd) {
  requireCall(lseek(fd, 0, SEEK_SET), "lseek");
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t count = 0;
       (count = requireCall(read(fd, buffer.data(), buffer.size()), "read")) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return text;
}

// A device on which every write fails with ENOSPC.
int fullDevice() { return requireCall(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full"); }

struct Setting {
  std::string_view input = {};
  // Allocation fails for good from this many allocations on; -1: never.
  long allocations = -1;
  // Descriptors for output and errors in place of files in memory; the caller closes them.
  int output = -1;
  int errors = -1;
};

struct Conversation : Outcome {
  bool closedOutput = false;
  long allocated = 0;  // the blocks that the conversation obtained
};

// The conversation as the setting says, over files in memory where it names no descriptor; out
// and err hold what went to those files. Output is lent as a duplicate, which the conversation
// closes at the end of input. Checks that the conversation releases every block it allocates.
Conversation converseIn(const Setting& setting) {
  const int in = memoryFile(setting.input);
  const int out = setting.output >= 0 ? setting.output : memoryFile("");
  const int err = setting.errors >= 0 ? setting.errors : memoryFile("");
  const int lent = requireCall(dup(out), "dup");
  Conversation conversation;
  const long blocksBefore = allocation::liveBlocks();
  const long obtainedBefore = allocation::obtainedBlocks();
  allocation::failAfter(setting.allocations);
  {
    const OutputRedirect toOutput(StandardStream::output, lent);
    const OutputRedirect toErrors(StandardStream::errors, err);
    conversation.status = converse(in);
  }
  allocation::failAfter(-1);
  conversation.allocated = allocation::obtainedBlocks() - obtainedBefore;
  EXPECT_EQ(allocation::liveBlocks() - blocksBefore, 0) << "blocks left allocated";
  // Nothing has been opened since, so the number is free only if the conversation closed it.
  conversation.closedOutput = fcntl(lent, F_GETFD) == -1 && errno == EBADF;
  if (!conversation.closedOutput) {
    close(lent);
  }
  close(in);
  if (setting.output < 0) {
    conversation.out = contents(out);
    close(out);
  }
  if (setting.errors < 0) {
    conversation.err = contents(err);
    close(err);
  }
  return conversation;
}

TEST(Conversation, MemoryExhaustedIsReportedAndTheListReleased) {
  const Conversation whole = converseIn({.input = "1\n"});
  ASSERT_EQ(whole.status, 0);
  EXPECT_TRUE(whole.closedOutput) << "output left open at the end of input";
  // Every allocation in turn fails first: each node's as the list is built, the first one's while
  // the list is empty and the later ones' while it holds words.
  long whileBuilding = 0;
  for (long allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocation fails after " + std::to_string(allowed));
    const Conversation run = converseIn({.input = "1\n", .allocations = allowed});
    if (run.status == 0) {
      EXPECT_EQ(run.out, whole.out);
      break;
    }
    whileBuilding += run.out == transcript::whileEmpty ? 1 : 0;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, transcript::memoryExhausted);
    EXPECT_TRUE(whole.out.starts_with(run.out)) << "written: " << run.out;
    EXPECT_FALSE(run.closedOutput) << "output closed before the end of input";
    ASSERT_LT(allowed, 100) << "the conversation never ran whole";
  }
  EXPECT_GE(whileBuilding, 2) << "no failure at the first node and at a later one";
}

TEST(Conversation, FailedWriteIsReportedWhenMemoryRunsOutAfterIt) {
  // All that a run to the first prompt allocates; then memory runs out, so that the report of
  // the failed write can be made only with nothing allocated.
  const Conversation whole = converseIn({});
  ASSERT_EQ(whole.status, 0);
  const long needed = whole.allocated;
  const int full = fullDevice();
  const Conversation late = converseIn({.allocations = needed, .output = full});
  EXPECT_EQ(late.err, transcript::cannotWrite(ENOSPC));
  EXPECT_EQ(late.status, 1);
  // One allocation fewer, and memory runs out after the first write failed but before the
  // failure shows: the write's failure is still the one reported, as the first.
  const Conversation early = converseIn({.allocations = needed - 1, .output = full});
  EXPECT_EQ(early.err, transcript::cannotWrite(ENOSPC));
  EXPECT_EQ(early.status, 1);
  close(full);
}

// A write that fails for good with error, and the reason that the run's last line gives for it.
struct Reason {
  std::string_view name;
  int error;
  // Whether memory runs out once the run has reached the first prompt, as in the test above.
  bool memoryRunsOut;
  std::string_view text;
};

class WriteFailure : public testing::TestWithParam<Reason> {};

TEST_P(WriteFailure, GivesItsReasonOnce) {
  const Reason& reason = GetParam();
  const long allocations = reason.memoryRunsOut ? converseIn({}).allocated : -1;
  // The C library keeps the text that it allocates for a number until its next call for one,
  // which frees it. A call first, with memory as the run has it when the write fails, leaves the
  // library holding what the run leaves it holding, so that the run is seen to leave no block.
  allocation::failAfter(reason.memoryRunsOut ? 0 : -1);
  std::strerror(reason.error);
  allocation::failAfter(-1);
  const int output = memoryFile("");
  struct stat file = {};
  requireCall(fstat(output, &file), "fstat");
  failing = {.inode = file.st_ino, .error = reason.error};
  const Conversation conversation = converseIn({.allocations = allocations, .output = output});
  failing = {};
  EXPECT_EQ(conversation.err,
            "wordlist-demo: cannot write standard output: " + std::string(reason.text) + "\n");
  EXPECT_EQ(conversation.status, 1);
  close(output);
}

// The C library allocates the text of a number that it has no words for: with no memory left it
// has none to give, and with memory at hand it gives the number itself. The reasons are not
// strerror's own, so that a number written twice, or after a reason that names none, shows.
INSTANTIATE_TEST_SUITE_P(
    Errno, WriteFailure,
    testing::Values(Reason{"UnknownNoMemoryLeft", 999, true, "Unknown error 999"},
                    // ENOTSUPP, which the kernel keeps to itself but NFS is known to leak.
                    Reason{"UnknownMemoryAtHand", 524, false, "Unknown error 524"},
                    // A reason that sorts after "Unknown error".
                    Reason{"SortingAfterUnknown", EOVERFLOW, false,
                           "Value too large for defined data type"}),
    [](const testing::TestParamInfo<Reason>& row) { return std::string(row.param.name); });

}  // namespace
