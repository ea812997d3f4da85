#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "outcome.hpp"
#include "required_call.hpp"
#include "running_program.hpp"
#include "transcript.hpp"

namespace {

using transcript::badEntry;
using transcript::cannotRead;
using transcript::cannotWrite;
using transcript::deletions;
using transcript::opening;
using transcript::prompt;

// Standard output of a whole run: 'd' for each integer read, 'x' for each bad entry, and the
// newline that closes the last prompt at end of input.
std::string outputOf(std::string_view events) {
  std::string out = opening + prompt;
  std::size_t deleted = 0;
  for (const char event : events) {
    if (event == 'd') {
      out += deletions.at(std::min(deleted++, deletions.size() - 1));
    }
    out += prompt;
  }
  return out + "\n";
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}

TEST(Program, AnswersEveryKindOfInput) {
  const std::string fortyDigits(40, '9');
  using namespace std::string_literals;  // for inputs that hold NUL
  // Standard output is given as outputOf() events: 'd' a deletion, 'x' a bad entry, which
  // also writes the bad-entry message on standard error. Every run ends with status 0.
  const struct {
    const char* name;
    std::string input;
    const char* events;
    Launch launch;
  } cases[] = {
      // clang-format off
      {"five words go, then the list stays empty", repeated("1\n", 7), "ddddddd", {}},
      {"no input at all",                          "",                  "",        {}},
      {"nothing but white space",                  " \n\t\r\n",        "",        {}},
      {"several integers on one line",             "1 1 1\n",           "ddd",     {}},
      {"integers of any sign and size",            "0\n7\n-3\n+5\n007\n" + fortyDigits, "dddddd", {}},
      {"input ending in a newline",                "1\n1\n",            "dd",      {}},
      {"input ending without one",                 "1\n1",              "dd",      {}},
      {"every kind of white space separates",      "1\t1\r\n1\v1\f1 \n", "ddddd", {}},
      {"entries that are not integers", "1.5\n0x10\n1abc\n+\n--1\n-\nabc\n", "xxxxxxx", {}},
      // Each byte beside the digits, the signs and the white space, alone and within an entry.
      {"the bytes beside the digits are not digits", "/\n:\n1/\n1:\n/1\n:1\n", "xxxxxx", {}},
      {"the bytes beside the signs are not signs", "*1\n,1\n.1\n1+\n1-\n", "xxxxx",   {}},
      {"the bytes beside white space do not separate",
       "\b\n\x0e\n\x1f\n!\n1\b1\n1\x0e" "1\n1\x1f" "1\n1!1\n", "xxxxxxxx", {}},
      {"a NUL byte is not a digit",                "1\0\n1\n"s,       "xd",      {}},
      {"NUL, the byte after it and those above 127 are ordinary bytes",
       "\0\n\x01\n\x80\n\xff\n1\xff\n1\n"s, "xxxxxd", {}},
      {"a bad entry discards the rest of its line", "abc 1 1\n1\n",      "xd",      {}},
      {"only a newline ends a discarded line",     "abc\t1\v1\r1 \0 1\xff 1\n1\n"s, "xd", {}},
      {"a bad entry ending its line keeps the next", "abc\n1 1\n",       "xdd",     {}},
      {"a bad entry after an integer on its line", "1 x 1\n1\n",         "dxd",     {}},
      {"a bad entry at the end of input",          "1 abc",             "dx",      {}},
      {"arguments are ignored",                    "1\n",               "d",       {.args = {"--help", "-n", "3"}}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.input, c.launch);
    EXPECT_EQ(outcome.out, outputOf(c.events));
    const std::string_view events = c.events;
    EXPECT_EQ(outcome.err, repeated(badEntry, static_cast<int>(std::ranges::count(events, 'x'))));
    EXPECT_EQ(outcome.status, 0);
  }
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
    const std::string expected = outputOf(events);
    const std::string answered = expected.substr(0, expected.size() - 1);
    EXPECT_EQ(program.take(answered.size()), answered);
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
    EXPECT_EQ(outcome.out, outputOf("d"));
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
      {"standard error on a full device",  "x\n1\n", {.err = full},     outputOf("xd"),   "",                  1},
      {"standard error on a full device, and nothing to write on it",
                                           "1\n",    {.err = full},     outputOf("d"),    "",                  0},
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

TEST(Program, ReadFailureWhileDiscardingALineEndsTheRunAtOnce) {
  // Standard input a terminal that goes away, so that the read waiting on it fails with EIO.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int user = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(user, 0);
  RunningProgram program({.in = user});
  close(user);
  EXPECT_EQ(program.take((opening + prompt).size()), opening + prompt);

  // A bad entry and Ctrl-D, with no newline: the program is left discarding the line.
  const std::string typed = "abc d\x04";
  ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(program.takeErrors(badEntry.size()), badEntry);
  // A read that begins once the terminal has gone sees the end of input, not a failure.
  program.awaitRead();
  close(terminal);

  const Outcome outcome = program.finish();
  EXPECT_EQ(outcome.out, "")
      << "the program wrote after the prompt, which was to be its last output";
  EXPECT_EQ(outcome.err, cannotRead(EIO));
  EXPECT_EQ(outcome.status, 1);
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
      {"standard error, SIGPIPE ignored", true, false, 1, outputOf("xd")},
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

NonBlockingEnds nonBlockingEnds(bool terminal, bool programReads) {
  if (terminal) {
    const int master = requireCall(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    requireCall(grantpt(master), "grantpt");
    requireCall(unlockpt(master), "unlockpt");
    const int user =
        requireCall(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK), "open pts");
    return {.programs = user, .tests = master};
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
  const std::string expected = outputOf(std::string(entries, 'd'));
  const int input = requireCall(memfd_create("input", MFD_CLOEXEC), "memfd_create");
  const std::string ones = repeated("1\n", static_cast<int>(entries));
  ASSERT_EQ(write(input, ones.data(), ones.size()), static_cast<ssize_t>(ones.size()));
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    const NonBlockingEnds ends = nonBlockingEnds(terminal, false);
    if (terminal) {
      // Raw, so that the terminal passes the output on as it is, with no carriage return added.
      termios settings{};
      requireCall(tcgetattr(ends.programs, &settings), "tcgetattr");
      cfmakeraw(&settings);
      requireCall(tcsetattr(ends.programs, TCSANOW, &settings), "tcsetattr");
    }
    requireCall(lseek(input, 0, SEEK_SET), "lseek");
    RunningProgram program({.in = input, .out = ends.programs});
    close(ends.programs);
    // Nothing is read until the program has filled the buffer and waits for room in it.
    program.awaitSleep();
    std::string out;
    std::array<char, 1 << 16> buffer{};
    pollfd readable = {.fd = ends.tests, .events = POLLIN, .revents = 0};
    while (poll(&readable, 1, PATIENCE_SECONDS * 1000) == 1) {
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

}  // namespace
