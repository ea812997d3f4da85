// The built program, run as a user would run it, through its standard streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.hpp"

// How to start the program.
struct Launch {
  // Descriptors to give it for its standard streams in place of pipes.
  int in = -1;
  int out = -1;
  int err = -1;
  std::vector<std::string> args = {};
  // When not 0, it is started from a shell under `ulimit -s` of this many KiB, with nothing in
  // its environment but the sanitizers' and an emulator's settings: the kernel puts the
  // environment on the same stack, so the caller's would count against the limit.
  long stackLimitKib = 0;
  // When not negative, it is started from a shell under `ulimit -f` of this many blocks of 512
  // bytes, the largest file that it may write.
  long fileSizeLimitBlocks = -1;
  // It starts with SIGPIPE or SIGXFSZ ignored, as a caller may leave them; else with the
  // signal's default action, whatever this process does with it. SIGINT and SIGHUP are always at
  // their default.
  bool ignoresSigpipe = false;
  bool ignoresSigxfsz = false;
  // When not empty, the path of a terminal that the program opens as its standard input, in
  // place of in, in a session of its own: so that terminal is its controlling one, as a login
  // shell's is, and its hang-up sends it SIGHUP.
  std::string controllingTerminal = {};
};

// The built program, running. Its standard streams are pipes to the test unless the test hands
// it descriptors of its own. Every wait is bounded, so that a hung program fails the test
// instead of hanging it. When a pipe cannot be made or used, or the program cannot be started, it
// throws, which ends the test there; a start that fails starts nothing. So does peakKib when it
// cannot tell what it is asked, since the test would go on to check the wrong thing.
class RunningProgram {
public:
  explicit RunningProgram(const Launch& launch = {});
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  // Queues bytes for standard input; they are written as the program takes them.
  void send(std::string bytes);

  // Standard output so far, once it holds at least the given number of bytes or has ended.
  std::string take(std::size_t bytes) { return take(bytes, output_, out_); }
  // The same for standard error.
  std::string takeErrors(std::size_t bytes) { return take(bytes, errors_, err_); }

  // Waits until the program sleeps in a system call, as it does while it waits for a descriptor
  // to be ready; throws when it has ended instead.
  void awaitSleep() const { awaitState('S'); }
  // Waits until the program is in the state that /proc gives as this letter ('T': stopped).
  void awaitState(char wanted) const;

  // Sends the program a signal, as a terminal sends SIGINT for Ctrl-C.
  void signal(int number) const;

  // The program's peak resident memory so far. Its own counter, unlike the one wait4 reports,
  // which also holds the memory of this process at the time it started the program.
  [[nodiscard]] long peakKib() const;

  // Closes standard input once everything sent is written, and waits for the program to end.
  Outcome finish();

private:
  using Clock = std::chrono::steady_clock;

  std::string take(std::size_t bytes, std::string& taken, const int& fd);
  static void closeFd(int& fd);
  template <typename Done>
  bool pump(Done done);
  void transfer(int fd);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  // Bytes queued for standard input; those before sent_ are written. Consumed by moving sent_
  // rather than erasing from the front, which would copy the rest of a huge input each time.
  std::string pending_;
  std::size_t sent_ = 0;
  bool closeInputWhenSent_ = false;
  std::string output_;
  std::string errors_;
};

// How long a test may wait on the programs that it runs, all its waits together, the harness's
// and its own, before they fail it: half of each test's limit, as tests/CMakeLists.txt works it
// out. One deadline for the whole test, however many programs it runs and waits it makes, so
// that a program that hangs fails each test once, with what it wrote, well within its limit.
std::chrono::steady_clock::time_point testDeadline();

// Runs the program on the whole of input, with standard input closed after it.
Outcome run(std::string_view input, const Launch& launch = {});
