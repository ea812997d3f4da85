#include "running_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "outcome.hpp"

namespace {

// How long any one wait lasts before it fails the test: half of each test's limit, as
// tests/CMakeLists.txt works it out.
constexpr auto patience = std::chrono::seconds(PATIENCE_SECONDS);

// The program that WORDLIST_PROGRAM names, such as an installed one, or else the one built here.
std::string programUnderTest() {
  const char* const named = std::getenv("WORDLIST_PROGRAM");
  return named != nullptr && *named != '\0' ? named : WORDLIST_PATH;
}

// The first two fields of /proc/PID/syscall, or of a thread's: the number of the call that it is
// in and the call's first argument, the descriptor of a read.
struct SystemCall {
  std::string number;
  std::string fd;
};

SystemCall systemCallOf(const std::string& process) {
  std::ifstream record("/proc/" + process + "/syscall");
  SystemCall call;
  record >> call.number >> call.fd;
  return call;
}

// The kernel's record shows its arguments in hexadecimal.
std::string hexadecimal(int value) {
  std::array<char, 16> digits{};
  const std::to_chars_result written =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return "0x" + std::string(digits.data(), written.ptr);
}

// The number that the kernel shows for a blocking read, learned from a thread of this process
// blocked reading an empty pipe rather than taken from SYS_read: under an emulator such as
// qemu-user, the kernel sees the emulator's own read, of the machine that it runs on, and the
// program under test runs under the same emulator as this test.
std::string blockedReadNumber() {
  static const std::string number = [] {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return std::string();
    }
    std::atomic<pid_t> reader{0};
    std::thread blocked([&] {
      reader = gettid();
      char byte = 0;
      (void)read(ends[0], &byte, 1);
    });
    const std::string fd = hexadecimal(ends[0]);
    SystemCall call;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (reader != 0) {
        call = systemCallOf("self/task/" + std::to_string(reader));
        if (call.fd == fd) {
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(ends[1]);  // the end of input, which lets the thread go
    blocked.join();
    close(ends[0]);
    if (call.fd != fd) {
      ADD_FAILURE() << "a thread blocked reading a pipe never showed that read; its last call: "
                    << call.number << " " << call.fd;
      return std::string();
    }
    return call.number;
  }();
  return number;
}

}  // namespace

RunningProgram::RunningProgram(const Launch& launch) {
  // The test writes to a program that may have exited; that must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (launch.in < 0) {
    makePipe(inPipe, TestsEnd::writing);
  }
  if (launch.out < 0) {
    makePipe(outPipe, TestsEnd::reading);
  }
  if (launch.err < 0) {
    makePipe(errPipe, TestsEnd::reading);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, launch.in >= 0 ? launch.in : inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, launch.out >= 0 ? launch.out : outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, launch.err >= 0 ? launch.err : errPipe[1], 2);
  // This process ignores SIGPIPE, and the program inherits that unless it is given the default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (!launch.ignoresSigpipe) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }

  const std::string program = programUnderTest();
  std::vector<std::string> words = {program};
  if (launch.stackLimitKib > 0) {
    const std::string limit = std::to_string(launch.stackLimitKib);
    words = {"/bin/sh", "-c", "ulimit -s " + limit + R"( && exec "$0" "$@")", program};
  }
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const int failed =
      posix_spawn(&pid_, words[0].c_str(), &actions, &attributes, argv.data(), environ);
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
    ADD_FAILURE() << "cannot start " << words[0] << ": " << std::strerror(failed);
  }
}

RunningProgram::~RunningProgram() {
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

void RunningProgram::send(std::string bytes) {
  if (sent_ == pending_.size()) {
    pending_ = std::move(bytes);
    sent_ = 0;
  } else {
    pending_ += bytes;
  }
}

std::string RunningProgram::take(std::size_t bytes, std::string& taken, const int& fd) {
  const bool arrived = pump([&] { return fd < 0 || taken.size() >= bytes; });
  EXPECT_TRUE(arrived) << "timed out waiting for " << bytes << " bytes after:\n" << taken;
  return std::exchange(taken, {});
}

void RunningProgram::awaitRead() const {
  const std::string read = blockedReadNumber();
  if (read.empty()) {
    return;  // already failed, saying why
  }
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const SystemCall call = systemCallOf(std::to_string(pid_));
    if (call.number == read && call.fd == "0x0") {
      return;
    }
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the program is not waiting to read; its last call: " << call.number << " "
                    << call.fd;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

long RunningProgram::peakKib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(line.find_first_of("0123456789")));
    }
  }
  ADD_FAILURE() << "no VmHWM for process " << pid_;
  return 0;
}

Outcome RunningProgram::finish() {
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

void RunningProgram::makePipe(int (&ends)[2], TestsEnd testsEnd) {
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
  // Only the test's end waits on poll, and moves what the pipe takes without blocking, whatever
  // its size; the program's end keeps blocking reads and writes.
  const int fd = ends[testsEnd == TestsEnd::reading ? 0 : 1];
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_NE(flags, -1) << std::strerror(errno);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0) << std::strerror(errno);
}

void RunningProgram::closeFd(int& fd) {
  close(fd);
  fd = -1;
}

// Moves bytes both ways until done() holds, or fails at the deadline.
template <typename Done>
bool RunningProgram::pump(Done done) {
  const auto deadline = Clock::now() + patience;
  while (!done()) {
    const bool allSent = sent_ == pending_.size();
    if (in_ >= 0 && allSent && closeInputWhenSent_) {
      closeFd(in_);
    }
    std::vector<pollfd> watched;
    if (in_ >= 0 && !allSent) {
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

void RunningProgram::transfer(int fd) {
  if (fd == in_) {
    const ssize_t written = write(in_, pending_.data() + sent_,
                                  std::min<std::size_t>(pending_.size() - sent_, 1 << 16));
    if (written > 0) {
      sent_ += static_cast<std::size_t>(written);
    } else if (errno == EPIPE) {  // the program has stopped reading
      sent_ = pending_.size();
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

Outcome run(std::string_view input, const Launch& launch) {
  RunningProgram program(launch);
  program.send(std::string(input));
  return program.finish();
}
