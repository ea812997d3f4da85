#include "console_io.hpp"

#include <poll.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wrapped_calls.hpp"

// The calls that console_io makes are replaced for this binary alone
// (-Wl,--wrap=read,--wrap=write,--wrap=close,--wrap=poll) by the script of the test that runs,
// and go to the C library when no script is set.

namespace {

using namespace std::string_literals;  // for bytes that hold NUL

// A call that succeeds leaves errno so, as misleading as it can be.
constexpr int misleading = EINTR;

// One read: its bytes, or its errno when it fails.
struct Read {
  std::string bytes;
  int error = 0;
};
Read failing(int error) { return {"", error}; }

// One write's result: its errno when it fails; else it moves as many of the bytes asked for.
struct WriteResult {
  int error = 0;
  std::size_t moves = SIZE_MAX;
};

// One write call made, and how many of its bytes it moved.
struct Write {
  int fd;
  std::string asked;
  std::size_t moved;
};

// What the calls return while a test runs, and what they were asked.
struct Script {
  std::vector<Read> reads = {};  // one a call; once used up, the end of input
  std::size_t readsMade = 0;
  std::vector<WriteResult> writeResults = {};  // one a call; once used up, each moves all
  std::vector<Write> writes = {};
  int closeError = 0;
  std::vector<int> closed = {};
  std::vector<int> pollErrors = {};  // one a wait: 0 ready, else its errno; once used up, ready
  // One a wait that is ready: what it ends on; 0, or once used up, the events asked for.
  std::vector<short> pollEndsOn = {};
  std::vector<pollfd> polled = {};  // each wait asked for, on one descriptor

  // The bytes that reached a descriptor.
  [[nodiscard]] std::string written(int fd) const {
    std::string text;
    for (const Write& write : writes) {
      if (write.fd == fd) {
        text += write.asked.substr(0, write.moved);
      }
    }
    return text;
  }
};

Script* script = nullptr;

// The script of one test, for as long as it lives.
class Scripted {
public:
  explicit Scripted(Script& own) { script = &own; }
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;
  ~Scripted() { script = nullptr; }
};

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  if (script == nullptr) {
    return __real_read(fd, buffer, count);
  }
  const std::size_t call = script->readsMade++;
  if (call >= script->reads.size()) {
    errno = misleading;
    return 0;
  }
  const Read& read = script->reads[call];
  if (read.error != 0) {
    errno = read.error;
    return -1;
  }
  const std::size_t moved = read.bytes.copy(static_cast<char*>(buffer), count);
  errno = misleading;
  return static_cast<ssize_t>(moved);
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  if (script == nullptr) {
    return __real_write(fd, buffer, count);
  }
  const std::size_t call = script->writes.size();
  const WriteResult result =
      call < script->writeResults.size() ? script->writeResults[call] : WriteResult{};
  const std::size_t moved = result.error != 0 ? 0 : std::min(count, result.moves);
  script->writes.push_back({fd, std::string(static_cast<const char*>(buffer), count), moved});
  if (result.error != 0) {
    errno = result.error;
    return -1;
  }
  errno = misleading;
  return static_cast<ssize_t>(moved);
}

extern "C" int __wrap_close(int fd) {
  if (script == nullptr) {
    return __real_close(fd);
  }
  script->closed.push_back(fd);
  errno = script->closeError != 0 ? script->closeError : misleading;
  return script->closeError != 0 ? -1 : 0;
}

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  if (script == nullptr) {
    return __real_poll(fds, count, timeout);
  }
  const std::size_t call = script->polled.size();
  script->polled.insert(script->polled.end(), fds, fds + count);
  const int error = call < script->pollErrors.size() ? script->pollErrors[call] : 0;
  if (error != 0 || count != 1 || timeout >= 0) {
    errno = error != 0 ? error : EINVAL;
    return -1;
  }
  fds->revents = fds->events;
  if (call < script->pollEndsOn.size() && script->pollEndsOn[call] != 0) {
    fds->revents = script->pollEndsOn[call];
  }
  errno = misleading;
  return 1;
}

namespace {

constexpr int inputFd = 20;
constexpr int outputFd = 21;

// What the reader makes of its reads, as the conversation uses it: next() until the end or a
// failure, and skipLine() after each entry that is not an integer, stopping when that fails.
// One letter a result: 'i' an integer, 'x' another entry, 'e' the end, 'f' a failed read; 's' a
// line skipped, 'S' a skip that a failed read ended.
struct Reading {
  std::string trace;
  int error = 0;  // the reader's error() at the end

  bool operator==(const Reading&) const = default;
};

// So that a failure shows the trace.
void PrintTo(const Reading& reading, std::ostream* to) {
  *to << '"' << reading.trace << "\", errno " << reading.error;
}

Reading readAll(std::vector<Read> reads) {
  Script calls{.reads = std::move(reads)};
  const Scripted scripted(calls);
  EntryReader reader(inputFd);
  std::string trace;
  for (;;) {
    const EntryReader::Entry entry = reader.next();
    if (entry == EntryReader::Entry::integer) {
      trace += 'i';
    } else if (entry == EntryReader::Entry::notInteger) {
      trace += 'x';
      if (!reader.skipLine()) {
        trace += 'S';
        break;
      }
      trace += 's';
    } else {
      trace += entry == EntryReader::Entry::end ? 'e' : 'f';
      const std::size_t readsMade = calls.readsMade;
      EXPECT_EQ(reader.next(), entry) << "the end or the failure not kept";
      EXPECT_EQ(calls.readsMade, readsMade) << "a read after the end or a failure";
      break;
    }
  }
  return {trace, reader.error()};
}

TEST(EntryReader, TellsIntegersHoweverTheReadsSplit) {
  const struct {
    const char* name;
    std::string input;
    const char* trace;
  } cases[] = {
      // clang-format off
      {"integers of any sign and length",  "0 7 -3 +5 007 " + std::string(40, '9'), "iiiiiie"},
      {"every kind of white space separates", "1\t1\n1\v1\f1\r1 1",  "iiiiiiie"},
      {"nothing but white space",          " \n\t\v\f\r",            "e"},
      {"nothing at all",                   "",                       "e"},
      // The bytes on each side of each class: the digits, the signs, white space; and NUL and
      // those above 127, which a signed char would make negative.
      {"the bytes beside the digits",      "/\n:\n1/\n1:\n/1\n:1\n", "xsxsxsxsxsxse"},
      {"the bytes beside the signs, and a sign alone", "*1\n,1\n.1\n1+\n1-\n+\n-\n+-1\n",
                                                                     "xsxsxsxsxsxsxsxse"},
      {"the bytes beside white space",     "\b\n\x0e\n\x1f\n!\n1\b1\n1\x0e" "1\n1\x1f" "1\n1!1\n",
                                                                     "xsxsxsxsxsxsxsxse"},
      {"NUL, the byte after it, and those above 127", "\0\n\x01\n\x80\n\xff\n1\xff\n1\0\n"s,
                                                                     "xsxsxsxsxsxse"},
      // A skipped line: up to its newline, whatever comes before it, and no further.
      {"only a newline ends a skipped line", "abc\t1\v1\r1 \0 1\xff 1\n1\n"s, "xsie"},
      {"an entry leaves the newline after it", "abc\n1 1\n",         "xsiie"},
      {"a skip that meets the end of input", "1 abc",                "ixse"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading expected{c.trace};
    EXPECT_EQ(readAll({{c.input}}), expected) << "in one read";
    std::vector<Read> bytes;
    std::vector<Read> interrupted;
    for (const char byte : c.input) {
      bytes.push_back({std::string(1, byte)});
      interrupted.push_back(failing(EINTR));
      interrupted.push_back({std::string(1, byte)});
    }
    EXPECT_EQ(readAll(bytes), expected) << "a byte a read";
    EXPECT_EQ(readAll(interrupted), expected) << "a byte a read, each after an interrupted one";
  }
}

TEST(EntryReader, FailedReadEndsTheInputWithItsErrno) {
  const struct {
    const char* name;
    std::vector<Read> reads;
    Reading reading;
  } cases[] = {
      // clang-format off
      {"at the first read",                {failing(EISDIR)},            {"f", EISDIR}},
      {"inside an entry",                  {{"1 12"}, failing(EIO)},     {"if", EIO}},
      {"after an entry, before its end is known", {{"1"}, failing(EIO)}, {"f", EIO}},
      {"after the white space after an entry", {{"1 "}, failing(EPERM)}, {"if", EPERM}},
      {"in a skipped line",                {{"abc d"}, failing(EIO)},    {"xS", EIO}},
      {"in a skipped line, after a read that took part of it",
                                           {{"abc"}, {" d"}, failing(ESRCH)}, {"xS", ESRCH}},
      // An interrupted read is no failure, wherever it comes.
      {"interrupted reads, retried",       {failing(EINTR), {"1"}, failing(EINTR), {" x"},
                                            failing(EINTR), {" 1\n"}, failing(EINTR)}, {"ixse"}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.reads), c.reading);
  }
}

TEST(EntryReader, WaitsOnInputThatIsNotReadyAsIfItBlocked) {
  const struct {
    const char* name;
    std::vector<Read> reads;
    std::vector<int> pollErrors;
    std::vector<short> pollEndsOn;
    Reading reading;
    std::size_t waits;
  } cases[] = {
      // clang-format off
      {"at the first read",                {failing(EAGAIN), {"1\n"}},       {}, {}, {"ie"}, 1},
      {"inside an entry, and in a skipped line, each wait interrupted first",
                                           {{"1"}, failing(EAGAIN), {"2 x"}, failing(EWOULDBLOCK), {" d\n1"}},
                                                                        {EINTR, 0, EINTR}, {}, {"ixsie"}, 4},
      {"a wait that fails is a failed read", {{"1 1"}, failing(EAGAIN)}, {EIO}, {}, {"if", EIO}, 1},
      {"in a skipped line",                {{"x "}, failing(EAGAIN)},    {EBADF}, {}, {"xS", EBADF}, 1},
      // A wait that ends on a hang-up or an error of the descriptor, without input, then a read
      // that finds it not ready again: it would never get ready, and fails as a hung-up
      // terminal does.
      {"hung up",                          {{"1 1"}, failing(EAGAIN), failing(EAGAIN)}, {}, {POLLHUP},
                                                                        {"if", EIO}, 1},
      {"an error of the descriptor",       {failing(EAGAIN), failing(EAGAIN)}, {}, {POLLERR}, {"f", EIO}, 1},
      {"not open",                         {{"x "}, failing(EAGAIN), failing(EAGAIN)}, {}, {POLLNVAL},
                                                                        {"xS", EIO}, 1},
      {"hung up, then a read interrupted", {failing(EAGAIN), failing(EINTR), failing(EAGAIN)}, {},
                                           {POLLHUP},                   {"f", EIO}, 1},
      // Not a failure: a read after the hang-up that gives input, or the end, and a wait that
      // ends with input beside the hang-up.
      {"hung up, then input",              {failing(EAGAIN), {"1"}},    {}, {POLLHUP}, {"ie"}, 1},
      {"input and a hang-up together",     {failing(EAGAIN), failing(EAGAIN), {"1"}}, {},
                                           {POLLIN | POLLHUP},          {"ie"}, 2},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script calls{.reads = c.reads, .pollErrors = c.pollErrors, .pollEndsOn = c.pollEndsOn};
    const Scripted scripted(calls);
    EntryReader reader(inputFd);
    std::string trace;
    for (EntryReader::Entry entry = reader.next();; entry = reader.next()) {
      if (entry == EntryReader::Entry::notInteger) {
        const bool skipped = reader.skipLine();
        trace += skipped ? "xs" : "xS";
        if (!skipped) {
          break;
        }
      } else if (entry == EntryReader::Entry::integer) {
        trace += 'i';
      } else {
        trace += entry == EntryReader::Entry::end ? 'e' : 'f';
        break;
      }
    }
    EXPECT_EQ((Reading{trace, reader.error()}), c.reading);
    ASSERT_EQ(calls.polled.size(), c.waits);
    for (const pollfd& wait : calls.polled) {
      EXPECT_EQ(wait.fd, inputFd);
      EXPECT_EQ(wait.events, POLLIN) << "a wait for other than input";
    }
  }
}

// The writes of a LineOutput on outputFd, each as the script says.
class LineOutputTest : public testing::Test {
protected:
  Script calls;
  LineOutput output{outputFd};

private:
  Scripted scripted_{calls};
};

TEST_F(LineOutputTest, WritesEachLineInOneWriteWhenItEnds) {
  output << "one"
         << ", "
         << "two";
  EXPECT_TRUE(calls.writes.empty()) << "a part of a line written before its end";
  output << lineEnd;
  output << "three" << lineEnd << lineEnd;
  ASSERT_EQ(calls.writes.size(), 3U);
  EXPECT_EQ(calls.writes[0].asked, "one, two\n");
  EXPECT_EQ(calls.writes[1].asked, "three\n");
  EXPECT_EQ(calls.writes[2].asked, "\n");
  EXPECT_EQ(output.error(), 0);
}

TEST_F(LineOutputTest, FlushWritesThePromptButNeverNothing) {
  output.flush();
  output << "prompt: ";
  EXPECT_TRUE(calls.writes.empty());
  output.flush();
  output.flush();
  ASSERT_EQ(calls.writes.size(), 1U) << "a write of nothing";
  EXPECT_EQ(calls.writes[0].asked, "prompt: ");
}

TEST_F(LineOutputTest, LongLineArrivesWholeInBufferSizedParts) {
  constexpr std::size_t full = LineOutput::capacity;
  for (const std::size_t length : {full - 1, full, full + 1, (2 * full) + 7}) {
    SCOPED_TRACE("a line of " + std::to_string(length) + " bytes and its newline");
    calls.writes.clear();
    const std::string line(length, 'w');
    output << line.substr(0, 10) << line.substr(10) << lineEnd;
    for (const Write& write : calls.writes) {
      EXPECT_LE(write.asked.size(), full);
    }
    EXPECT_EQ(calls.written(outputFd), line + "\n");
  }
}

TEST_F(LineOutputTest, ShortAndInterruptedWritesAreContinued) {
  calls.writeResults = {{.moves = 3}, {.error = EINTR}, {.moves = 1}, {.error = EINTR}};
  output << "a line" << lineEnd;
  EXPECT_EQ(calls.written(outputFd), "a line\n");
  EXPECT_EQ(output.error(), 0);
}

TEST_F(LineOutputTest, WaitsForRoomWhereTheDescriptorIsNotReady) {
  // Not ready at once, then after a short write; each wait interrupted before it succeeds.
  calls.writeResults = {{.error = EAGAIN}, {.moves = 2}, {.error = EWOULDBLOCK}};
  calls.pollErrors = {EINTR, 0, EINTR, 0};
  output << "a line" << lineEnd;
  EXPECT_EQ(calls.written(outputFd), "a line\n");
  EXPECT_EQ(output.error(), 0);
  ASSERT_EQ(calls.polled.size(), 4U);
  for (const pollfd& wait : calls.polled) {
    EXPECT_EQ(wait.fd, outputFd);
    EXPECT_EQ(wait.events, POLLOUT) << "a wait for other than room to write";
  }
  // A wait that fails is a failed write, and the last.
  calls.writes.clear();
  calls.writeResults = {{.error = EAGAIN}};
  calls.pollErrors = {EIO};
  calls.polled.clear();
  output << "the next line" << lineEnd;
  output << "a prompt";
  output.flush();
  EXPECT_EQ(calls.writes.size(), 1U) << "a write after the failed wait";
  EXPECT_EQ(output.error(), EIO);
}

TEST_F(LineOutputTest, WaitEndingWithoutRoomThenNotReadyIsAFailure) {
  const WriteResult notReady{.error = EAGAIN};
  const struct {
    const char* name;
    std::vector<WriteResult> results;
    std::vector<short> endsOn;
    const char* written;
    int error;
    std::size_t waits;
  } cases[] = {
      // clang-format off
      // It would never get ready: its reader has gone, as a pipe's write says with EPIPE.
      {"hung up",                    {notReady, notReady},               {POLLHUP},  "", EPIPE, 1},
      {"an error of the descriptor", {notReady, notReady},               {POLLERR},  "", EPIPE, 1},
      {"not open",                   {notReady, notReady},               {POLLNVAL}, "", EPIPE, 1},
      {"after a short write",        {{.moves = 2}, notReady, notReady}, {POLLHUP},  "a ", EPIPE, 1},
      {"hung up, then a write interrupted", {notReady, {.error = EINTR}, notReady}, {POLLHUP},
                                                                                     "", EPIPE, 1},
      // Not a failure: a write after the hang-up that takes the line, and a wait that ends with
      // room beside the hang-up.
      {"hung up, then a write that takes it", {notReady},                {POLLHUP}, "a line\nthe next line\n", 0, 1},
      {"room and a hang-up together", {notReady, notReady},  {POLLOUT | POLLHUP}, "a line\nthe next line\n", 0, 2},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.writes.clear();
    calls.polled.clear();
    calls.writeResults = c.results;
    calls.pollEndsOn = c.endsOn;
    LineOutput hungUp(outputFd);
    hungUp << "a line" << lineEnd;
    const std::size_t writesMade = calls.writes.size();
    hungUp << "the next line" << lineEnd;
    EXPECT_EQ(calls.writes.size(), writesMade + (c.error == 0 ? 1 : 0))
        << "a write after the failure";
    EXPECT_EQ(calls.written(outputFd), c.written);
    EXPECT_EQ(hungUp.error(), c.error);
    EXPECT_EQ(calls.polled.size(), c.waits);
  }
}

TEST_F(LineOutputTest, KeepsTheFirstFailureAndWritesNothingAfterIt) {
  const struct {
    const char* name;
    std::vector<WriteResult> results;
    const char* written;
    int error;
  } cases[] = {
      {"a full device", {{.error = ENOSPC}}, "", ENOSPC},
      {"an I/O error", {{.error = EIO}}, "", EIO},
      {"after a short write", {{.moves = 2}, {.error = EPERM}}, "a ", EPERM},
      // It would be retried for ever.
      {"a write that takes nothing, as a full device", {{.moves = 0}}, "", ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.writes.clear();
    calls.writeResults = c.results;
    // Each line's failure would be another: the first is kept.
    calls.writeResults.push_back({.error = EBADF});
    LineOutput failing(outputFd);
    failing << "a line" << lineEnd;
    const std::size_t writesMade = calls.writes.size();
    failing << "the next line" << lineEnd;
    failing << "a prompt";
    failing.flush();
    EXPECT_EQ(calls.writes.size(), writesMade) << "a write after the failure";
    EXPECT_EQ(calls.written(outputFd), c.written);
    EXPECT_EQ(failing.error(), c.error);
  }
}

TEST_F(LineOutputTest, CloseFlushesAndKeepsItsFailure) {
  const struct {
    const char* name;
    int writeError;
    int closeError;
    int error;
  } cases[] = {
      {"both succeed", 0, 0, 0},
      {"the close fails", 0, EIO, EIO},
      {"on a full quota", 0, EDQUOT, EDQUOT},
      // Linux releases the descriptor all the same.
      {"the close is interrupted", 0, EINTR, 0},
      {"a write failed before it", ENOSPC, EIO, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.writes.clear();
    calls.closed.clear();
    calls.writeResults = {{.error = c.writeError}};
    calls.closeError = c.closeError;
    LineOutput closing(outputFd);
    closing << "held";
    closing.close();
    EXPECT_EQ(calls.writes.size(), 1U);
    EXPECT_EQ(calls.written(outputFd), c.writeError == 0 ? "held" : "");
    EXPECT_EQ(calls.closed, std::vector<int>{outputFd}) << "not closed once";
    EXPECT_EQ(closing.error(), c.error);
  }
}

}  // namespace
