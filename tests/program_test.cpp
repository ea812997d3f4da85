#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a sanitized build to take in 64 MiB; a hung program fails the test instead.
constexpr auto patience = std::chrono::seconds(60);

const std::string opening = "Sorry the list is empty\n(empty)\nfive, four, three, two, one, \n";
const std::string prompt = "Ready to delete the current tail? (enter 1 and return): ";
const std::string badEntry = "Please enter an integer, such as 1.\n";

// What each integer entered writes, in order; every one after the last writes the last again.
const std::vector<std::string> deletions = {
    "main(): you just deleted one\nfive, four, three, two, \n\n",
    "main(): you just deleted two\nfive, four, three, \n\n",
    "main(): you just deleted three\nfive, four, \n\n",
    "main(): you just deleted four\nfive, \n\n",
    "main(): you just deleted five\n(empty)\n\n",
    "Sorry the list is empty\nmain(): you just deleted \n(empty)\n\n",
};

// Standard output of a whole run: 'd' for each integer read, 'x' for each bad entry, and the
// newline that closes the last prompt at end of input.
std::string transcript(std::string_view events) {
  std::string out = opening + prompt;
  std::size_t deleted = 0;
  for (const char event : events) {
    if (event == 'd') {
      out += deletions[std::min(deleted++, deletions.size() - 1)];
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

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
};

// Descriptors to give the program for its standard input and output in place of pipes.
struct Streams {
  int in = -1;
  int out = -1;
};

// The built program, running. Its standard input and output are pipes to the test unless the
// test hands it descriptors of its own; standard error is always a pipe.
class Wordlist {
public:
  explicit Wordlist(Streams given = {}, const std::vector<std::string>& args = {}) {
    // The test writes to a program that may have exited; that must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (given.in < 0) {
      makePipe(inPipe, inPipe[1]);
    }
    if (given.out < 0) {
      makePipe(outPipe, outPipe[0]);
    }
    makePipe(errPipe, errPipe[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, given.in >= 0 ? given.in : inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, given.out >= 0 ? given.out : outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The program gets the default for a closed pipe, whatever this process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = {WORDLIST_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int failed =
        posix_spawn(&pid_, WORDLIST_PATH, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int childEnd : {inPipe[0], outPipe[1], errPipe[1]}) {
      if (childEnd >= 0) {
        close(childEnd);
      }
    }
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (failed != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << WORDLIST_PATH << ": " << std::strerror(failed);
    }
  }

  Wordlist(const Wordlist&) = delete;
  Wordlist& operator=(const Wordlist&) = delete;
  Wordlist(Wordlist&&) = delete;
  Wordlist& operator=(Wordlist&&) = delete;

  ~Wordlist() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {in_, out_, err_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  void send(std::string_view bytes) { pending_ += bytes; }

  // Standard output so far, once it holds at least the given number of bytes or has ended.
  std::string take(std::size_t bytes) {
    const bool arrived = pump([&] { return out_ < 0 || output_.size() >= bytes; });
    EXPECT_TRUE(arrived) << "timed out waiting for " << bytes << " bytes after:\n" << output_;
    return std::exchange(output_, {});
  }

  // The program's peak resident memory so far. Its own counter, unlike the one wait4 reports,
  // which also holds the memory of this process at the time it started the program.
  [[nodiscard]] long peakKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) {
        return std::stol(line.substr(line.find_first_of("0123456789")));
      }
    }
    ADD_FAILURE() << "no VmHWM for process " << pid_;
    return 0;
  }

  // Closes standard input once everything sent is written, and waits for the program to end.
  Outcome finish() {
    closeInputWhenSent_ = true;
    Outcome outcome;
    if (!pump([&] { return out_ < 0 && err_ < 0; })) {
      ADD_FAILURE() << "the program did not end; its output so far:\n" << output_;
      return outcome;
    }
    int status = 0;
    const auto deadline = Clock::now() + patience;
    while (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the program closed its output but did not exit";
        return outcome;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    outcome.out = std::exchange(output_, {});
    outcome.err = std::exchange(errors_, {});
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
  }

private:
  static void makePipe(int (&ends)[2], int parentEnd) {
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    // Only the test's end waits on poll; the program's end keeps blocking reads and writes.
    fcntl(parentEnd, F_SETFL, fcntl(parentEnd, F_GETFL) | O_NONBLOCK);
  }

  static void closeFd(int& fd) {
    close(fd);
    fd = -1;
  }

  // Moves bytes both ways until done() holds, or fails at the deadline.
  template <typename Done>
  bool pump(Done done) {
    const auto deadline = Clock::now() + patience;
    while (!done()) {
      if (in_ >= 0 && pending_.empty() && closeInputWhenSent_) {
        closeFd(in_);
      }
      std::vector<pollfd> watched;
      if (in_ >= 0 && !pending_.empty()) {
        watched.push_back({in_, POLLOUT, 0});
      }
      for (const int fd : {out_, err_}) {
        if (fd >= 0) {
          watched.push_back({fd, POLLIN, 0});
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (watched.empty() || left.count() <= 0) {
        return false;
      }
      if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 &&
          errno != EINTR) {
        return false;
      }
      for (const pollfd& ready : watched) {
        if (ready.revents != 0) {
          transfer(ready.fd);
        }
      }
    }
    return true;
  }

  void transfer(int fd) {
    if (fd == in_) {
      const ssize_t written =
          write(in_, pending_.data(), std::min<std::size_t>(pending_.size(), 1 << 16));
      if (written > 0) {
        pending_.erase(0, static_cast<std::size_t>(written));
      } else if (errno == EPIPE) {  // the program has stopped reading
        pending_.clear();
        closeFd(in_);
      }
      return;
    }
    char buffer[1 << 16];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      (fd == out_ ? output_ : errors_).append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EAGAIN) {
      closeFd(fd == out_ ? out_ : err_);
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  bool closeInputWhenSent_ = false;
  std::string output_;
  std::string errors_;
};

Outcome run(std::string_view input, const std::vector<std::string>& args = {}) {
  Wordlist program({}, args);
  program.send(input);
  return program.finish();
}

TEST(Program, AnswersEveryKindOfInput) {
  const std::string fortyDigits(40, '9');
  // Standard output is given as transcript() events: 'd' a deletion, 'x' a bad entry.
  const struct {
    const char* name;
    std::string input;
    const char* events;
    std::string err;
    int status;
    std::vector<std::string> args;
  } cases[] = {
      // clang-format off
      {"five words go, then the list stays empty", repeated("1\n", 7), "ddddddd", "", 0, {}},
      {"no input at all",                          "",                  "",        "", 0, {}},
      {"nothing but white space",                  " \n\t\r\n",        "",        "", 0, {}},
      {"several integers on one line",             "1 1 1\n",           "ddd",     "", 0, {}},
      {"integers of any sign and size",            "0\n7\n-3\n+5\n007\n" + fortyDigits, "dddddd", "", 0, {}},
      {"input ending in a newline",                "1\n1\n",            "dd",      "", 0, {}},
      {"input ending without one",                 "1\n1",              "dd",      "", 0, {}},
      {"every kind of white space separates",      "1\t1\r\n1\v1\f1 \n", "ddddd", "", 0, {}},
      {"entries that are not integers", "1.5\n0x10\n1abc\n+\n--1\n-\nabc\n", "xxxxxxx", repeated(badEntry, 7), 0, {}},
      {"a bad entry discards the rest of its line", "abc 1 1\n1\n",      "xd",      badEntry, 0, {}},
      {"a bad entry ending its line keeps the next", "abc\n1 1\n",       "xdd",     badEntry, 0, {}},
      {"a bad entry after an integer on its line", "1 x 1\n1\n",         "dxd",     badEntry, 0, {}},
      {"a bad entry at the end of input",          "1 abc",             "dx",      badEntry, 0, {}},
      {"a NUL byte is not a digit",                std::string("1\0\n1\n", 5), "xd", badEntry, 0, {}},
      {"arguments are ignored",                    "1\n",               "d",       "", 0, {"--help", "-n", "3"}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.input, c.args);
    EXPECT_EQ(outcome.out, transcript(c.events));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
  }
}

TEST(Program, AnswersEachEntryBeforeTheNextIsSent) {
  Wordlist program;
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
  const auto peakAfter = [](const std::string& input, std::string_view events) {
    Wordlist program;
    program.send(input);
    const std::string expected = transcript(events);
    const std::string answered = expected.substr(0, expected.size() - 1);
    EXPECT_EQ(program.take(answered.size()), answered);
    const long peak = program.peakKib();
    const Outcome outcome = program.finish();
    EXPECT_EQ(outcome.out, "\n");
    EXPECT_EQ(outcome.status, 0);
    return peak;
  };
  const long usual = peakAfter("1\n", "d");
  const std::string huge(64 << 20, '7');
  const struct {
    const char* name;
    std::string input;
    const char* events;
  } cases[] = {
      {"a huge integer", huge + "\n", "d"},
      {"a huge bad entry", huge + "x\n1\n", "xd"},
      {"a huge rest of a line after a bad entry", "x " + huge + "\n1\n", "xd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(peakAfter(c.input, c.events), usual + 4096) << "KiB; usually " << usual;
  }
}

TEST(Program, ReportsFailedIoWithStatusOne) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(directory, 0);

  {
    SCOPED_TRACE("standard output on a full device");
    Wordlist program({.out = full});
    program.send("1\n");
    const Outcome outcome = program.finish();
    EXPECT_EQ(outcome.err, std::string("wordlist: cannot write standard output: ") +
                               std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(outcome.status, 1);
  }
  {
    SCOPED_TRACE("standard input a directory");
    const Outcome outcome = Wordlist({.in = directory}).finish();
    EXPECT_EQ(outcome.out, opening + prompt);
    EXPECT_EQ(outcome.err,
              std::string("wordlist: cannot read standard input: ") + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(outcome.status, 1);
  }
  close(full);
  close(directory);
}

TEST(Program, ClosedOutputPipeEndsItBySignal) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  Wordlist program({.out = ends[1]});
  close(ends[1]);
  const Outcome outcome = program.finish();
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 128 + SIGPIPE);
}

}  // namespace
