#include "fake_kernel.hpp"

#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "conversation.hpp"
#include "output_redirect.hpp"
#include "transcript.hpp"
#include "wrapped_calls.hpp"

namespace {

// Nothing is opened under these numbers. They differ from 0, 1 and 2, so code that uses those
// instead of the descriptors it was given breaks a rule.
constexpr int inputFd = 10;
constexpr int outputFd = 11;
constexpr int errorsFd = 12;
// Left in errno by calls that succeed: code that looks at errno without a failed return would take
// the call for interrupted.
constexpr int misleading = EINTR;

// Aborts rather than returning an error, which the conversation could handle as an ordinary failed
// call.
[[noreturn]] void violated(std::string_view rule) {
  std::fprintf(stderr, "fake kernel: %.*s\n", static_cast<int>(rule.size()), rule.data());
  std::abort();
}

// What one call does, from its byte of a tape.
struct Step {
  bool interrupted = false;
  bool notReady = false;       // for a wait: it ends on endsOn, without the events
  std::size_t cap = SIZE_MAX;  // the most bytes that it moves
  short endsOn = POLLHUP;
};

Step nextStep(std::string_view tape, std::size_t& at) {
  const unsigned byte = at < tape.size() ? static_cast<unsigned char>(tape[at++]) : 0;
  Step step;
  step.interrupted = (byte & 0x80U) != 0;
  step.notReady = (byte & 0x40U) != 0;
  if ((byte & 0x3fU) != 0) {
    step.cap = byte & 0x3fU;
  }
  const std::array<short, 3> ends = {POLLHUP, POLLERR, POLLNVAL};
  step.endsOn = ends.at((byte & 0x3fU) % ends.size());
  return step;
}

// One output stream as the fake kernel takes it.
struct FakeStream {
  explicit FakeStream(WriteFaults plan) : faults(std::move(plan)) {}

  WriteFaults faults;
  std::size_t tapeAt = 0;
  std::size_t units = 0;
  std::string partial;  // the unit begun and not yet whole
  std::string written;
  bool failed = false;
  bool notReady = false;  // until it is waited on
  bool hungUp = false;    // since a wait ended without room, until a call is not found not ready
};

// The kernel as the plan has it, and what the program did with it.
class FakeKernel {
public:
  explicit FakeKernel(Plan plan) : plan_(std::move(plan)), out_(plan_.out), err_(plan_.err) {}

  ssize_t read(int fd, char* buffer, std::size_t count) {
    if (fd != inputFd) {
      violated("read from a descriptor other than standard input");
    }
    if (readFailed_ || out_.failed) {
      violated("read after a failed read or a failed write to standard output");
    }
    if (outputClosed_) {
      violated("read after standard output was closed");
    }
    if (!out_.partial.empty() || !out_.written.ends_with(transcript::prompt)) {
      violated("read when the prompt was not the last thing written");
    }
    if (ended_) {
      violated("read after the end of input");
    }
    if (inputNotReady_) {
      violated("read from standard input, found not ready, without a wait for it");
    }
    const Step step = nextStep(plan_.readTape, readTapeAt_);
    if (step.interrupted) {
      errno = EINTR;
      return -1;
    }
    if (step.notReady) {
      // After a wait that ended on a hang-up, the reader must take this for a failure.
      readFailed_ = inputHungUp_;
      inputNotReady_ = true;
      errno = EAGAIN;
      return -1;
    }
    inputHungUp_ = false;
    if (readFails()) {
      readFailed_ = true;
      errno = plan_.readError;
      return -1;
    }
    const std::size_t end = std::min(plan_.readFailsAt, plan_.input.size());
    const std::size_t moved = std::min({count, end - offset_, step.cap});
    plan_.input.copy(buffer, moved, offset_);
    offset_ += moved;
    ended_ = moved == 0;
    errno = misleading;
    return static_cast<ssize_t>(moved);
  }

  ssize_t write(int fd, const char* buffer, std::size_t count) {
    if (fd != outputFd && fd != errorsFd) {
      violated("write to a descriptor other than standard output and standard error");
    }
    const bool toOutput = fd == outputFd;
    FakeStream& stream = toOutput ? out_ : err_;
    if (stream.failed) {
      violated("write after a failed write to the same stream");
    }
    if (toOutput && (readFailed_ || outputClosed_)) {
      violated("write to standard output after a failed read or its close");
    }
    if (count == 0) {
      violated("a write of nothing");
    }
    // The bytes asked for must finish the unit begun: one whole line, or on standard output the
    // prompt.
    const std::string unit = stream.partial + std::string(buffer, count);
    if (unit.find('\n') != unit.size() - 1 && !(toOutput && unit == transcript::prompt)) {
      violated(toOutput ? "a write to standard output that is neither one whole line nor the prompt"
                        : "a write to standard error that is not one whole line");
    }
    if (stream.notReady) {
      violated("write to a stream found not ready, without a wait for it");
    }
    const Step step = nextStep(stream.faults.tape, stream.tapeAt);
    if (step.interrupted) {
      errno = EINTR;
      return -1;
    }
    if (step.notReady) {
      // After a wait that ended on a hang-up, the writer must take this for a failure.
      stream.failed = stream.hungUp;
      stream.notReady = true;
      errno = EAGAIN;
      return -1;
    }
    stream.hungUp = false;
    const bool failing = stream.units + 1 == stream.faults.failsAt;
    const std::size_t moved = std::min(count, step.cap);
    if (failing && moved == count) {
      // The failing unit never completes: its last write is the one that fails.
      stream.failed = true;
      if (stream.faults.error == takesNothing) {
        errno = misleading;
        return 0;
      }
      errno = stream.faults.error;
      return -1;
    }
    stream.written.append(buffer, moved);
    stream.partial.append(buffer, moved);
    if (stream.partial.size() == unit.size()) {
      stream.partial.clear();
      ++stream.units;
    }
    errno = misleading;
    return static_cast<ssize_t>(moved);
  }

  int close(int fd) {
    if (fd != outputFd) {
      violated("close of a descriptor other than standard output");
    }
    if (outputClosed_) {
      violated("standard output closed twice");
    }
    // Set before the error is looked at, so a close that fails counts as done and a second one
    // breaks a rule.
    outputClosed_ = true;
    if (plan_.closeError != 0) {
      errno = plan_.closeError;
      return -1;
    }
    errno = misleading;
    return 0;
  }

  // A wait on one descriptor, for as long as it takes, after a call found it not ready.
  int poll(pollfd* fds, nfds_t count, int timeout) {
    if (count != 1 || timeout >= 0) {
      violated("a wait on other than one descriptor, or with a time limit");
    }
    pollfd& watched = *fds;
    const bool isInput = watched.fd == inputFd;
    if (!isInput && watched.fd != outputFd && watched.fd != errorsFd) {
      violated("a wait on a descriptor other than the standard streams");
    }
    FakeStream& stream = watched.fd == outputFd ? out_ : err_;
    bool& notReady = isInput ? inputNotReady_ : stream.notReady;
    if (isInput ? readFailed_ : stream.failed) {
      violated("a wait on a stream after its failure");
    }
    if (!notReady || watched.events != (isInput ? POLLIN : POLLOUT)) {
      violated("a wait on a descriptor not found unready, or not for what it is used for");
    }
    const Step step = isInput ? nextStep(plan_.readTape, readTapeAt_)
                              : nextStep(stream.faults.tape, stream.tapeAt);
    if (step.interrupted) {
      errno = EINTR;
      return -1;
    }
    if (isInput && readFails()) {
      readFailed_ = true;
      errno = plan_.readError;
      return -1;
    }
    if (!isInput && stream.units + 1 == stream.faults.failsAt &&
        stream.faults.error != takesNothing) {
      stream.failed = true;
      errno = stream.faults.error;
      return -1;
    }
    notReady = false;
    (isInput ? inputHungUp_ : stream.hungUp) = step.notReady;
    watched.revents = step.notReady ? step.endsOn : watched.events;
    errno = misleading;
    return 1;
  }

  [[nodiscard]] const std::string& out() const { return out_.written; }
  [[nodiscard]] const std::string& err() const { return err_.written; }
  [[nodiscard]] bool outputClosed() const { return outputClosed_; }

private:
  // Whether the next read is the one that fails.
  [[nodiscard]] bool readFails() const {
    // An offset past the input is brought back to its end: with 3 bytes and readFailsAt 9, the
    // read at offset 3 fails, where offset_ could not reach 9.
    return plan_.readFailsAt != never && offset_ == std::min(plan_.readFailsAt, plan_.input.size());
  }

  Plan plan_;
  FakeStream out_;
  FakeStream err_;
  std::size_t offset_ = 0;
  bool ended_ = false;
  bool readFailed_ = false;
  bool outputClosed_ = false;
  bool inputNotReady_ = false;  // until it is waited on
  bool inputHungUp_ = false;    // as FakeStream's hungUp
  std::size_t readTapeAt_ = 0;
};

// Global because the wrappers have the signatures of the calls they replace, with no room to pass
// the fake in.
FakeKernel* kernel = nullptr;  // while a conversation runs

}  // namespace

// Outside a conversation, such as in libFuzzer's or GoogleTest's own output, the calls go to the
// kernel.
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  return kernel != nullptr ? kernel->read(fd, static_cast<char*>(buffer), count)
                           : __real_read(fd, buffer, count);
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  return kernel != nullptr ? kernel->write(fd, static_cast<const char*>(buffer), count)
                           : __real_write(fd, buffer, count);
}

extern "C" int __wrap_close(int fd) {
  return kernel != nullptr ? kernel->close(fd) : __real_close(fd);
}

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  return kernel != nullptr ? kernel->poll(fds, count, timeout) : __real_poll(fds, count, timeout);
}

FakeRun converseThroughFake(const Plan& plan) {
  FakeKernel fake(plan);
  errno = misleading;
  kernel = &fake;
  FakeRun run;
  {
    const OutputRedirect toOutput(StandardStream::output, outputFd);
    const OutputRedirect toErrors(StandardStream::errors, errorsFd);
    run.status = converse(inputFd);
  }
  kernel = nullptr;
  run.out = fake.out();
  run.err = fake.err();
  run.outputClosed = fake.outputClosed();
  return run;
}
