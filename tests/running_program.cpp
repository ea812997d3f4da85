#include "running_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "outcome.hpp"
#include "required_call.hpp"

namespace {

constexpr auto patience = std::chrono::seconds(PATIENCE_SECONDS);

// The program that WORDLIST_PROGRAM names, such as an installed one, or else the one built here.
// One that cannot be run ends the test at once, with the reason: started under a shell's limits,
// it would give only the shell's status, and the test would fail on the output it never wrote.
std::string programUnderTest() {
  const char* const named = std::getenv("WORDLIST_PROGRAM");
  const bool isNamed = named != nullptr && *named != '\0';
  std::string program = isNamed ? named : WORDLIST_PATH;
  struct stat file = {};
  const char* reason = nullptr;
  if (stat(program.c_str(), &file) != 0 || access(program.c_str(), X_OK) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(file.st_mode)) {
    reason = "not a file";
  }
  if (reason != nullptr) {
    throw std::runtime_error("cannot run " + program +
                             (isNamed ? ", which WORDLIST_PROGRAM names: " : ": ") + reason);
  }
  return program;
}

// A pipe to the program, or none where the test hands it a descriptor of its own. Both ends are
// closed when it goes, but for the one handed on, so that a start that fails halfway leaves no
// descriptor open. Only the test's end waits on poll, and moves what the pipe takes without
// blocking, whatever its size; the program's end keeps blocking reads and writes.
class Pipe {
public:
  enum class TestsEnd : std::uint8_t { reading, writing };

  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    for (const int fd : {testsEnd_, programsEnd_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  void open(TestsEnd testsEnd) {
    std::array<int, 2> ends{};
    requireCall(pipe2(ends.data(), O_CLOEXEC), "pipe2");
    const bool reading = testsEnd == TestsEnd::reading;
    testsEnd_ = reading ? ends[0] : ends[1];
    programsEnd_ = reading ? ends[1] : ends[0];
    const int flags = requireCall(fcntl(testsEnd_, F_GETFL), "fcntl F_GETFL");
    requireCall(fcntl(testsEnd_, F_SETFL, flags | O_NONBLOCK), "fcntl F_SETFL");
  }

  // The given descriptor, or else the program's end of this pipe.
  [[nodiscard]] int programsEndOr(int given) const { return given >= 0 ? given : programsEnd_; }
  // The test's end, which the caller closes from now on; -1 for no pipe.
  int handOnTestsEnd() { return std::exchange(testsEnd_, -1); }

private:
  int testsEnd_ = -1;
  int programsEnd_ = -1;
};

// posix_spawn's file actions and attributes, and the copies of descriptors made for them, all
// destroyed however the start ends.
struct SpawnSettings {
  SpawnSettings() {
    copies.reserve(3);
    requireNoError(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    const int error = posix_spawnattr_init(&attributes);
    if (error != 0) {
      posix_spawn_file_actions_destroy(&actions);
      requireNoError(error, "posix_spawnattr_init");
    }
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int copy : copies) {
      close(copy);
    }
  }

  // The descriptor, or a copy of it numbered above the standard streams. The program's streams
  // are made one dup2 after another, onto 0, 1 and 2, and one onto a number that a later source
  // holds would overwrite that source: so it goes when this process started with one of its own
  // standard streams closed, and a pipe was given that number.
  int aboveStandardStreams(int fd) {
    if (fd > STDERR_FILENO) {
      return fd;
    }
    copies.push_back(requireCall(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1), "fcntl F_DUPFD"));
    return copies.back();
  }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  std::vector<int> copies;
};

// The program's command line: under a shell that sets the limits first, when there are any.
std::vector<std::string> commandLine(const Launch& launch) {
  const std::string program = programUnderTest();
  std::string limits;
  if (launch.stackLimitKib > 0) {
    limits += "ulimit -s " + std::to_string(launch.stackLimitKib) + " && ";
  }
  if (launch.fileSizeLimitBlocks >= 0) {
    limits += "ulimit -f " + std::to_string(launch.fileSizeLimitBlocks) + " && ";
  }
  std::vector<std::string> words = {program};
  if (!limits.empty()) {
    words = {"/bin/sh", "-c", limits + R"(exec "$0" "$@")", program};
  }
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  return words;
}

// The program's environment: this process's, or under a stack limit only the settings of the
// sanitizers and of an emulator (qemu-user's QEMU_LD_PREFIX, say), without which it cannot run.
std::vector<std::string> environment(const Launch& launch) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view name(*variable, std::strcspn(*variable, "="));
    if (launch.stackLimitKib == 0 || name.ends_with("SAN_OPTIONS") || name.starts_with("QEMU_")) {
      variables.emplace_back(*variable);
    }
  }
  return variables;
}

// The strings as a null-terminated array of pointers, as exec takes them.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& string : strings) {
    result.push_back(string.data());
  }
  result.push_back(nullptr);
  return result;
}

// Starts the program with the given descriptors as its standard input, output and error.
pid_t spawn(const Launch& launch, const std::array<int, 3>& streams) {
  SpawnSettings settings;
  std::array<int, 3> sources{};
  const bool opensItsTerminal = !launch.controllingTerminal.empty();
  std::ranges::transform(streams, sources.begin(), [&](int fd) {
    return fd < 0 && opensItsTerminal ? fd : settings.aboveStandardStreams(fd);
  });
  int stream = 0;
  for (const int fd : sources) {
    if (fd < 0 && opensItsTerminal) {
      // After the new session is made, so that the terminal becomes the session's.
      requireNoError(
          posix_spawn_file_actions_addopen(&settings.actions, stream++,
                                           launch.controllingTerminal.c_str(), O_RDWR, 0),
          "posix_spawn_file_actions_addopen of " + launch.controllingTerminal);
      continue;
    }
    requireNoError(posix_spawn_file_actions_adddup2(&settings.actions, fd, stream++),
                   "posix_spawn_file_actions_adddup2 of descriptor " + std::to_string(fd));
  }
  // This process ignores SIGPIPE and SIGXFSZ, and the program inherits that unless it is given
  // the default; and SIGINT, which a shell ignores in what it starts in the background, and
  // SIGHUP, which nohup ignores, are given the default, as a terminal's user has them.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  if (!launch.ignoresSigpipe) {
    sigaddset(&defaults, SIGPIPE);
  }
  if (!launch.ignoresSigxfsz) {
    sigaddset(&defaults, SIGXFSZ);
  }
  requireNoError(posix_spawnattr_setsigdefault(&settings.attributes, &defaults),
                 "posix_spawnattr_setsigdefault");
  const auto flags =
      static_cast<short>(POSIX_SPAWN_SETSIGDEF | (opensItsTerminal ? POSIX_SPAWN_SETSID : 0));
  requireNoError(posix_spawnattr_setflags(&settings.attributes, flags), "posix_spawnattr_setflags");
  std::vector<std::string> words = commandLine(launch);
  std::vector<std::string> variables = environment(launch);
  pid_t pid = -1;
  requireNoError(posix_spawn(&pid, words[0].c_str(), &settings.actions, &settings.attributes,
                             pointers(words).data(), pointers(variables).data()),
                 "cannot start " + words[0]);
  return pid;
}

}  // namespace

std::chrono::steady_clock::time_point testDeadline() {
  static const testing::TestInfo* test = nullptr;
  static std::chrono::steady_clock::time_point deadline;
  const testing::TestInfo* const current = testing::UnitTest::GetInstance()->current_test_info();
  if (current != test || test == nullptr) {
    test = current;
    deadline = std::chrono::steady_clock::now() + patience;
  }
  return deadline;
}

RunningProgram::RunningProgram(const Launch& launch) {
  // The test's time starts with its first program.
  testDeadline();
  // The test writes to a program that may have exited; that must not end the test. And the
  // program can be started with either signal ignored only if this process ignores it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  Pipe in;
  Pipe out;
  Pipe err;
  if (launch.in < 0 && launch.controllingTerminal.empty()) {
    in.open(Pipe::TestsEnd::writing);
  }
  if (launch.out < 0) {
    out.open(Pipe::TestsEnd::reading);
  }
  if (launch.err < 0) {
    err.open(Pipe::TestsEnd::reading);
  }
  pid_ = spawn(launch, {in.programsEndOr(launch.in), out.programsEndOr(launch.out),
                        err.programsEndOr(launch.err)});
  // The program's ends are closed as the pipes go: it holds its own.
  in_ = in.handOnTestsEnd();
  out_ = out.handOnTestsEnd();
  err_ = err.handOnTestsEnd();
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

void RunningProgram::awaitState(char wanted) const {
  const auto deadline = testDeadline();
  for (;;) {
    // The state follows the command's name, which ends at the record's last ')'.
    std::ifstream record("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(record)), {});
    const std::size_t nameEnd = stat.rfind(')');
    const char state =
        nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
    if (state == wanted) {
      return;
    }
    if (state == 'Z' || Clock::now() > deadline) {
      throw std::runtime_error(std::string("the program is not in state ") + wanted +
                               "; its state: " + state);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RunningProgram::signal(int number) const { requireCall(kill(pid_, number), "kill"); }

long RunningProgram::peakKib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(line.find_first_of("0123456789")));
    }
  }
  throw std::runtime_error("no VmHWM for process " + std::to_string(pid_));
}

Outcome RunningProgram::finish() {
  closeInputWhenSent_ = true;
  Outcome outcome;
  if (!pump([&] { return out_ < 0 && err_ < 0; })) {
    ADD_FAILURE() << "the program did not end; its output so far:\n" << output_;
    return outcome;
  }
  if (pid_ <= 0) {
    ADD_FAILURE() << "the program has been waited for already";
    return outcome;
  }
  int status = 0;
  const auto deadline = testDeadline();
  for (;;) {
    const pid_t waited = waitpid(pid_, &status, WNOHANG);
    if (waited == pid_) {
      break;
    }
    if (waited < 0 && errno != EINTR) {
      ADD_FAILURE() << "cannot tell how the program ended: waitpid: " << std::strerror(errno);
      pid_ = -1;  // no longer a process of this one's, so never to be killed
      return outcome;
    }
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

void RunningProgram::closeFd(int& fd) {
  close(fd);
  fd = -1;
}

// Moves bytes both ways until done() holds, or fails at the deadline.
template <typename Done>
bool RunningProgram::pump(Done done) {
  const auto deadline = testDeadline();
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
    const int polled = poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      requireCall(polled, "poll");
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
    if (written >= 0) {
      sent_ += static_cast<std::size_t>(written);
    } else if (errno == EPIPE) {  // the program has stopped reading
      sent_ = pending_.size();
      closeFd(in_);
    } else if (errno != EAGAIN && errno != EINTR) {
      requireCall(written, "write to the program's standard input");
    }
    return;
  }
  char buffer[1 << 16];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  if (count > 0) {
    (fd == out_ ? output_ : errors_).append(buffer, static_cast<std::size_t>(count));
  } else if (count == 0) {
    closeFd(fd == out_ ? out_ : err_);
  } else if (errno != EAGAIN && errno != EINTR) {
    requireCall(count, "read the program's output");
  }
}

Outcome run(std::string_view input, const Launch& launch) {
  RunningProgram program(launch);
  program.send(std::string(input));
  return program.finish();
}
