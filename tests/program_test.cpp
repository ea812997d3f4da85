#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "outcome.hpp"
#include "required_call.hpp"
#include "running_program.hpp"
#include "transcript.hpp"

namespace {

using transcript::answered;
using transcript::badEntry;
using transcript::cannotRead;
using transcript::cannotWrite;
using transcript::deletions;
using transcript::opening;
using transcript::prompt;
using transcript::wholeRun;

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}

TEST(Program, IgnoresItsArguments) {
  const Outcome outcome = run("1\n", {.args = {"--help", "-n", "3"}});
  EXPECT_EQ(outcome.out, wholeRun("d"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST(Program, AnswersEachEntryBeforeTheNextIsSent) {
  RunningProgram program;
  EXPECT_EQ(program.take((opening + prompt).size()), opening + prompt);
  for (const std::string& deletion : deletions) {
    program.send("1\n");
    EXPECT_EQ(program.take((deletion + prompt).size()), deletion + prompt);
  }
  program.send("x\n");
  EXPECT_EQ(program.take(prompt.size()), prompt);
  const Outcome outcome = program.finish();
  EXPECT_EQ(outcome.out, "\n");
  EXPECT_EQ(outcome.err, badEntry);
  EXPECT_EQ(outcome.status, 0);
}

TEST(Program, HugeEntriesTakeNoMoreMemoryThanShortOnes) {
  // The peak once the program has answered all of the input and waits for more.
  const auto peakAfter = [](std::string input, std::string_view events) {
    RunningProgram program;
    program.send(std::move(input));
    const std::string expected = answered(events);
    EXPECT_EQ(program.take(expected.size()), expected);
    const long peak = program.peakKib();
    const Outcome outcome = program.finish();
    EXPECT_EQ(outcome.out, "\n");
    EXPECT_EQ(outcome.status, 0);
    return peak;
  };
  const long usual = peakAfter("1\n", "d");
  // 16 MiB of digits between the text before and after them: four times the margin allowed, so
  // that a program that held the entry whole would show it, and small enough that the test
  // takes seconds on a slow, busy machine under the sanitizers. Each input is made only when it
  // is sent, and moved rather than copied: the memory that this test touches is most of its time.
  const auto withHugeRun = [](std::string_view before, std::string_view after) {
    const std::size_t huge = 16 << 20;
    std::string input;
    input.reserve(before.size() + huge + after.size());
    input.append(before).append(huge, '7').append(after);
    return input;
  };
  const struct {
    const char* name;
    const char* before;
    const char* after;
    const char* events;
  } cases[] = {
      {"a huge integer", "", "\n", "d"},
      {"a huge bad entry", "", "x\n1\n", "xd"},
      {"a huge rest of a line after a bad entry", "x ", "\n1\n", "xd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(peakAfter(withHugeRun(c.before, c.after), c.events), usual + 4096)
        << "KiB; usually " << usual;
  }
}

TEST(Program, RunsUnderASmallStackLimit) {
  // The limit is the build's: a little more than a minimal C++ program that reads and writes a
  // line needs here, or more under an emulator, whose own stack counts too. The room left under
  // it varies from run to run, as the kernel places the stack at random within its first pages,
  // so a program that needed a few KiB more fails about one run in two: a few runs find it.
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Outcome outcome = ::run("1\n", {.stackLimitKib = STACK_LIMIT_KIB});
    EXPECT_EQ(outcome.out, wholeRun("d"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(Program, ReportsFailedIoWithStatusOne) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(directory, 0);
  const struct {
    const char* name;
    const char* input;
    Launch launch;
    std::string out;  // what the stream still read holds; nothing of one given a descriptor
    std::string err;
    int status;
  } cases[] = {
      // clang-format off
      {"standard output on a full device", "1\n",    {.out = full},     "",               cannotWrite(ENOSPC), 1},
      {"standard error on a full device",  "x\n1\n", {.err = full},     wholeRun("xd"),   "",                  1},
      {"standard error on a full device, and nothing to write on it",
                                           "1\n",    {.err = full},     wholeRun("d"),    "",                  0},
      {"standard input a directory",       "",       {.in = directory}, opening + prompt, cannotRead(EISDIR),  1},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.input, c.launch);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
  }
  close(full);
  close(directory);
}

TEST(Program, PipeWhoseReaderHasGoneEndsItAsTheCallerLeftSigpipe) {
  // The bad entry writes to standard error, and the integer after it to standard output.
  const std::string input = "x\n1\n";
  const std::string brokenPipe = cannotWrite(EPIPE);
  const struct {
    const char* name;
    bool ignoresSigpipe;
    bool outputGone;  // else standard error's reader has gone
    int status;
    std::string other;  // what the stream still read holds at the end
  } cases[] = {
      {"standard output, SIGPIPE at its default", false, true, 128 + SIGPIPE, ""},
      {"standard error, SIGPIPE at its default", false, false, 128 + SIGPIPE, opening + prompt},
      {"standard output, SIGPIPE ignored", true, true, 1, brokenPipe},
      {"standard error, SIGPIPE ignored", true, false, 1, wholeRun("xd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    close(ends[0]);
    Launch launch{.ignoresSigpipe = c.ignoresSigpipe};
    (c.outputGone ? launch.out : launch.err) = ends[1];
    RunningProgram program(launch);
    close(ends[1]);
    program.send(input);
    const Outcome outcome = program.finish();
    EXPECT_EQ(c.outputGone ? outcome.err : outcome.out, c.other);
    EXPECT_EQ(outcome.status, c.status);
  }
}

TEST(Program, FileSizeLimitEndsItAsTheCallerLeftSigxfsz) {
  // Standard output a file that may not grow past 64 KiB, and input that makes more output than
  // that. A lower limit would do but for the coverage build, which writes its counters to files
  // as it exits, under the same limit.
  const struct {
    const char* name;
    bool ignoresSigxfsz;
    std::string err;
    int status;
  } cases[] = {
      {"SIGXFSZ at its default", false, "", 128 + SIGXFSZ},
      {"SIGXFSZ ignored", true, cannotWrite(EFBIG), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int file = memfd_create("output", MFD_CLOEXEC);
    ASSERT_GE(file, 0) << std::strerror(errno);
    const Outcome outcome =
        run(repeated("1\n", 1000),
            {.out = file, .fileSizeLimitBlocks = 128, .ignoresSigxfsz = c.ignoresSigxfsz});
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(lseek(file, 0, SEEK_END), 128 * 512) << "the file not filled to its limit";
    close(file);
  }
}

TEST(Program, CtrlCEndsItAtOnce) {
  RunningProgram program;
  EXPECT_EQ(program.take((opening + prompt).size()), opening + prompt);
  program.signal(SIGINT);
  const Outcome outcome = program.finish();
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 128 + SIGINT);
}

// The program's end of a pipe or of a terminal, in non-blocking mode, as another program may have
// left it, and the test's end.
struct NonBlockingEnds {
  int programs = -1;
  int tests = -1;
};

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Whether a terminal can be had: a build root without /dev/pts has none.
bool terminalsExist() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    return false;
  }
  close(master);
  return true;
}

// A new terminal: its master side, and the path of its other side, the user's.
struct Terminal {
  int master = -1;
  std::string path;
};

Terminal openTerminal() {
  const int master = requireCall(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
  requireCall(grantpt(master), "grantpt");
  requireCall(unlockpt(master), "unlockpt");
  return {.master = master, .path = ptsname(master)};
}

// The user's side of the terminal, opened as a program's standard stream would be.
int usersSide(const Terminal& terminal, int flags) {
  return requireCall(open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags),
                     "open pts");
}

// Raw, so that the terminal passes the output on as it is, with no carriage return added.
void makeRaw(int terminal) {
  termios settings{};
  requireCall(tcgetattr(terminal, &settings), "tcgetattr");
  cfmakeraw(&settings);
  requireCall(tcsetattr(terminal, TCSANOW, &settings), "tcsetattr");
}

NonBlockingEnds nonBlockingEnds(bool terminal, bool programReads) {
  if (terminal) {
    const Terminal opened = openTerminal();
    return {.programs = usersSide(opened, O_NONBLOCK), .tests = opened.master};
  }
  std::array<int, 2> ends{};
  requireCall(pipe2(ends.data(), O_CLOEXEC), "pipe2");
  const int programs = programReads ? ends[0] : ends[1];
  requireCall(fcntl(programs, F_SETFL, O_NONBLOCK), "fcntl F_SETFL");
  return {.programs = programs, .tests = programReads ? ends[1] : ends[0]};
}

TEST(Program, WaitsOnNonBlockingInputWhoseWriterIsLate) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    if (terminal && !terminalsExist()) {
      GTEST_SKIP() << "no terminal can be opened here: " << std::strerror(errno);
    }
    const NonBlockingEnds ends = nonBlockingEnds(terminal, true);
    RunningProgram program({.in = ends.programs});
    close(ends.programs);
    const auto typeWhenWaitedFor = [&](std::string_view typed) {
      program.awaitSleep();
      ASSERT_EQ(write(ends.tests, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    };
    EXPECT_EQ(program.take((opening + prompt).size()), opening + prompt);
    for (const std::string& deletion : deletions) {
      typeWhenWaitedFor("1\n");
      EXPECT_EQ(program.take((deletion + prompt).size()), deletion + prompt);
    }
    typeWhenWaitedFor("x\n");
    EXPECT_EQ(program.takeErrors(badEntry.size()), badEntry);
    // The end of input: Ctrl-D at the start of a line, or the pipe's writer gone.
    if (terminal) {
      typeWhenWaitedFor("\x04");
    } else {
      program.awaitSleep();
    }
    close(ends.tests);
    const Outcome outcome = program.finish();
    EXPECT_EQ(outcome.out, prompt + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(Program, WaitsOnNonBlockingOutputWhoseReaderIsSlow) {
  // Output enough to fill a pipe's or a terminal's buffer several times over.
  const std::size_t entries = 2000;
  const std::string expected = wholeRun(std::string(entries, 'd'));
  const int input = requireCall(memfd_create("input", MFD_CLOEXEC), "memfd_create");
  const std::string ones = repeated("1\n", static_cast<int>(entries));
  ASSERT_EQ(write(input, ones.data(), ones.size()), static_cast<ssize_t>(ones.size()));
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    if (terminal && !terminalsExist()) {
      GTEST_SKIP() << "no terminal can be opened here: " << std::strerror(errno);
    }
    const NonBlockingEnds ends = nonBlockingEnds(terminal, false);
    if (terminal) {
      makeRaw(ends.programs);
    }
    requireCall(lseek(input, 0, SEEK_SET), "lseek");
    RunningProgram program({.in = input, .out = ends.programs});
    close(ends.programs);
    // Nothing is read until the program has filled the buffer and waits for room in it.
    program.awaitSleep();
    std::string out;
    std::array<char, 1 << 16> buffer{};
    pollfd readable = {.fd = ends.tests, .events = POLLIN, .revents = 0};
    // Within the test's one deadline, which the harness's own waits share, so that a program
    // that writes nothing fails the test once, well within its limit.
    while (poll(&readable, 1, millisecondsLeft(testDeadline())) == 1) {
      // A terminal's end tells with EIO that the program has closed its own.
      const ssize_t count = read(ends.tests, buffer.data(), buffer.size());
      if (count <= 0) {
        break;
      }
      out.append(buffer.data(), static_cast<std::size_t>(count));
    }
    close(ends.tests);
    const Outcome outcome = program.finish();
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << "the output differs from the whole conversation";
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
  close(input);
}

// The terminal hangs up, its master closed, while the program waits for input: as its
// controlling terminal, which sends it SIGHUP; or as only its standard input, which sends none,
// as when the caller ignores the signal.
TEST(Program, TerminalHangsUpWhileItWaitsForInput) {
  if (!terminalsExist()) {
    GTEST_SKIP() << "no terminal can be opened here: " << std::strerror(errno);
  }
  struct Case {
    const char* name;
    bool controlling;
    bool nonBlocking;
    // Standard output is the terminal too; else a pipe to the test.
    bool outputThere;
    std::string out;  // what reaches the pipe after the opening and the first prompt
    std::string err;
    int status;
  };
  const std::array<Case, 4> cases = {{
      {"its controlling terminal: SIGHUP", true, false, false, "", "", 128 + SIGHUP},
      {"blocking: the read fails", false, false, false, "", cannotRead(EIO), 1},
      {"non-blocking: the end of input", false, true, false, "\n", "", 0},
      {"non-blocking, output there too: the newline fails", false, true, true, "", cannotWrite(EIO),
       1},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Terminal terminal = openTerminal();
    const int user = usersSide(terminal, c.nonBlocking ? O_NONBLOCK : 0);
    RunningProgram program({.in = c.controlling ? -1 : user,
                            .out = c.outputThere ? user : -1,
                            .controllingTerminal = c.controlling ? terminal.path : ""});
    close(user);
    if (!c.outputThere) {
      EXPECT_EQ(program.take((opening + prompt).size()), opening + prompt);
    }
    program.awaitSleep();
    // Closing the master wakes the program's wait before the kernel has hung the terminal up,
    // and a read in between fails with EIO: a non-blocking program, stopped until the hang-up is
    // done, finds it hung up as one that wakes later always does.
    if (c.nonBlocking) {
      program.signal(SIGSTOP);
      program.awaitState('T');
    }
    close(terminal.master);
    if (c.nonBlocking) {
      program.signal(SIGCONT);
    }
    const Outcome outcome = program.finish();
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
  }
}

// Standard output is a terminal's master side, and the terminal's reader hangs up while the
// program waits for room: in blocking mode, the write waits for a reader to open the terminal
// again, and goes on; in non-blocking mode, it fails at once.
TEST(Program, OutputToATerminalWhoseReaderHangsUp) {
  if (!terminalsExist()) {
    GTEST_SKIP() << "no terminal can be opened here: " << std::strerror(errno);
  }
  // The most that a terminal holds, and enough output to fill it several times over.
  const std::size_t terminalBuffer = 64UL * 1024;
  const std::size_t entries = 2000;
  const std::string expected = wholeRun(std::string(entries, 'd'));
  const int input = requireCall(memfd_create("input", MFD_CLOEXEC), "memfd_create");
  const std::string ones = repeated("1\n", static_cast<int>(entries));
  ASSERT_EQ(write(input, ones.data(), ones.size()), static_cast<ssize_t>(ones.size()));
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    const Terminal terminal = openTerminal();
    const int reader = usersSide(terminal, 0);
    makeRaw(reader);
    if (nonBlocking) {
      requireCall(fcntl(terminal.master, F_SETFL, O_NONBLOCK), "fcntl F_SETFL");
    }
    requireCall(lseek(input, 0, SEEK_SET), "lseek");
    RunningProgram program({.in = input, .out = terminal.master});
    close(terminal.master);
    program.awaitSleep();
    close(reader);
    std::string out;
    if (!nonBlocking) {
      const int again = usersSide(terminal, 0);
      std::array<char, 1 << 16> buffer{};
      pollfd readable = {.fd = again, .events = POLLIN, .revents = 0};
      while (poll(&readable, 1, millisecondsLeft(testDeadline())) == 1) {
        // EIO once the program has closed the master.
        const ssize_t count = read(again, buffer.data(), buffer.size());
        if (count <= 0) {
          break;
        }
        out.append(buffer.data(), static_cast<std::size_t>(count));
      }
      close(again);
    }
    const Outcome outcome = program.finish();
    if (nonBlocking) {
      EXPECT_EQ(outcome.err, cannotWrite(EPIPE));
      EXPECT_EQ(outcome.status, 1);
    } else {
      // A terminal that has hung up once drops what it still holds when the program closes it at
      // the end, unlike one that never has, so the reader may miss the last of it.
      EXPECT_GE(out.size(), expected.size() - terminalBuffer);
      EXPECT_TRUE(expected.starts_with(out)) << "the output is not the conversation's";
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
    }
  }
  close(input);
}

}  // namespace
