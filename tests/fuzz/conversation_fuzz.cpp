// Runs the program's whole conversation in-process on input chosen by the fuzzer, with the
// kernel's reads, writes, closes and waits replaced by a fake that splits, interrupts, delays and
// fails them as the input says, and judges every run against a model of the rules written here from
// scratch, with the texts that the tests share in transcript.hpp.
//
// The input: two bytes, little-endian, the offset in standard input at which a read fails (any
// offset past its end: no read fails); one byte that picks its errno from readErrors; for
// standard output and then for standard error, one byte, the number of the write unit, counted
// from 1, that fails (0: none), and one byte that picks its errno from writeErrors, or, one past
// them, a write that takes nothing; one byte for the close of standard output: 0 succeeds, and
// any other picks its errno from closeErrors, where EINTR is a close that is done; then three
// tapes, the reads', standard output's writes' and standard error's, each one byte of length and
// its bytes; and last standard input. Each read takes the next byte of the reads' tape, and each
// write of its stream's tape (0 once it is used up): bit 7 set, the call fails with EINTR; else
// bit 6 set, it fails with EAGAIN, as on a descriptor in non-blocking mode that is not ready; else
// its low bits, when not 0, cap the bytes that it moves. A descriptor that was not ready must be
// waited on with poll before it is used again, and each wait takes the next byte of the same
// tape: bit 7 set, the wait fails with EINTR; else the descriptor is ready. When a read or a write
// that is to fail finds its descriptor not ready, the wait fails instead, with the same errno (a
// write that takes nothing is still the write's). Every call that does not fail leaves errno at
// EINTR, as it was when the run began, so that a program that looks at errno after a call that
// did not fail is caught.
//
// The fake is put in place of read, write, close and poll at link time
// (-Wl,--wrap=read,--wrap=write,--wrap=close,--wrap=poll), so the program's own code carries
// nothing for it.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "conversation.hpp"
#include "transcript.hpp"

// The linker's names for the wrapped calls and the real ones.
extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" int __real_close(int fd);
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count);
extern "C" int __wrap_close(int fd);
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout);

namespace {

constexpr int inputFd = 10;
constexpr int outputFd = 11;
constexpr int errorsFd = 12;

// The reasons that a call may fail for, EINTR and EAGAIN aside: for a read or a write, the errors
// of a terminal that went away, a directory, a descriptor not open for the purpose, a sealed
// file, a full device, a file past its size limit, and numbers on both sides of EINTR's; for a
// close, those of a network file system whose server refused a write or whose quota is full, and
// EINTR, which leaves the descriptor closed.
constexpr std::array readErrors = {EIO, EISDIR, EBADF, EPERM, ESRCH, ENXIO, EINVAL};
constexpr std::array writeErrors = {ENOSPC, EIO, EPERM, EBADF, ESRCH, EFBIG, EDQUOT};
constexpr std::array closeErrors = {EIO, EINTR, EDQUOT, ENOSPC, EBADF};
constexpr int misleading = EINTR;

// What befalls the writes to one stream.
struct WriteFaults {
  std::size_t failsAt = 0;  // the unit, counted from 1; 0: none
  int error = 0;            // 0: the failing write takes nothing
  std::string_view tape;
};

struct Plan {
  std::size_t readFailsAt = SIZE_MAX;
  int readError = 0;
  WriteFaults out;
  WriteFaults err;
  int closeError = 0;  // 0: the close succeeds
  std::string_view readTape;
  std::string_view input;
};

Plan parse(std::string_view data) {
  std::size_t at = 0;
  const auto byte = [&]() -> std::size_t {
    return at < data.size() ? static_cast<unsigned char>(data[at++]) : 0;
  };
  const auto tape = [&] {
    const std::size_t length = byte();
    const std::string_view bytes = data.substr(std::min(at, data.size()), length);
    at += bytes.size();
    return bytes;
  };
  Plan plan;
  plan.readFailsAt = byte();
  plan.readFailsAt |= byte() << 8U;
  plan.readError = readErrors.at(byte() % readErrors.size());
  for (WriteFaults* const faults : {&plan.out, &plan.err}) {
    faults->failsAt = byte();
    const std::size_t error = byte() % (writeErrors.size() + 1);
    faults->error = error < writeErrors.size() ? writeErrors.at(error) : 0;
  }
  const std::size_t closeError = byte() % (closeErrors.size() + 1);
  plan.closeError = closeError == 0 ? 0 : closeErrors.at(closeError - 1);
  plan.readTape = tape();
  plan.out.tape = tape();
  plan.err.tape = tape();
  plan.input = data.substr(std::min(at, data.size()));
  if (plan.readFailsAt > plan.input.size()) {
    plan.readFailsAt = SIZE_MAX;
  }
  return plan;
}

// One stream as the model expects it written. Each line is flushed as it ends, and the prompt
// before the read: each is a unit of its own. The failing unit and every one after it are lost;
// of the failing one, any part but the whole may have gone out.
class ExpectedStream {
public:
  explicit ExpectedStream(const WriteFaults& faults) : faults_(faults) {}

  void write(std::string_view text) {
    while (!text.empty() && !failed()) {
      const std::string_view unit = text.substr(0, std::min(text.find('\n'), text.size() - 1) + 1);
      text.remove_prefix(unit.size());
      if (++units_ == faults_.failsAt) {
        failingUnit_ = unit;
      } else {
        written_ += unit;
      }
    }
  }
  [[nodiscard]] bool failed() const { return units_ >= faults_.failsAt && faults_.failsAt != 0; }
  // A write that takes nothing is taken for a full device.
  [[nodiscard]] int error() const { return faults_.error != 0 ? faults_.error : ENOSPC; }

  // Whether a stream that the program wrote is as expected.
  [[nodiscard]] bool matches(std::string_view written) const {
    if (!failed()) {
      return written == written_;
    }
    return written.starts_with(written_) &&
           written.size() - written_.size() < failingUnit_.size() &&
           failingUnit_.starts_with(written.substr(written_.size()));
  }
  void show(std::string_view name, std::string_view written) const {
    std::cerr << name << ":\n" << written << "\nexpected:\n" << written_;
    if (failed()) {
      std::cerr << "\nthen part of:\n" << failingUnit_;
    }
    std::cerr << "\n";
  }

private:
  WriteFaults faults_;
  std::size_t units_ = 0;
  std::string written_;  // the whole units before a failing one
  std::string failingUnit_;
};

// What the model expects of a run.
struct Expected {
  explicit Expected(const Plan& plan) : out(plan.out), err(plan.err) {}

  ExpectedStream out;
  ExpectedStream err;
  bool closesOutput = false;
  int status = 0;
};

// The rules, from the whole input at once: what the program must write and how it must end.
Expected model(const Plan& plan) {
  const bool readFails = plan.readFailsAt != SIZE_MAX;
  const std::string_view input = plan.input.substr(0, readFails ? plan.readFailsAt : SIZE_MAX);

  Expected expected(plan);
  ExpectedStream& out = expected.out;
  ExpectedStream& err = expected.err;
  // The run ends, after the failure's message if there is one; a failed write to standard error
  // shows in the status alone.
  const auto end = [&](const std::string& message) {
    if (!message.empty()) {
      err.write(message);
      expected.status = 1;
    }
    if (err.failed()) {
      expected.status = 1;
    }
    return expected;
  };
  const std::string readFailure = transcript::cannotRead(plan.readError);
  const auto isSpace = [](char ch) {
    return std::string_view(" \t\n\r\v\f").find(ch) != std::string_view::npos;
  };

  out.write(transcript::opening);
  std::size_t at = 0;
  std::size_t deleted = 0;
  for (;;) {
    out.write(transcript::prompt);
    if (out.failed()) {
      return end(transcript::cannotWrite(out.error()));
    }
    while (at < input.size() && isSpace(input[at])) {
      ++at;
    }
    if (at == input.size()) {
      if (readFails) {
        return end(readFailure);
      }
      out.write("\n");
      expected.closesOutput = true;
      if (out.failed()) {
        return end(transcript::cannotWrite(out.error()));
      }
      const bool closeFails = plan.closeError != 0 && plan.closeError != EINTR;
      return end(closeFails ? transcript::cannotWrite(plan.closeError) : "");
    }
    const std::size_t begin = at;
    while (at < input.size() && !isSpace(input[at])) {
      ++at;
    }
    // Whether the entry goes on can only be known from the byte after it.
    if (at == input.size() && readFails) {
      return end(readFailure);
    }
    std::string_view entry = input.substr(begin, at - begin);
    if (entry[0] == '+' || entry[0] == '-') {
      entry.remove_prefix(1);
    }
    if (!entry.empty() && entry.find_first_not_of("0123456789") == std::string_view::npos) {
      out.write(transcript::deletions.at(std::min(deleted++, transcript::deletions.size() - 1)));
      continue;
    }
    err.write(transcript::badEntry);
    at = std::min(input.find('\n', at), input.size());
    if (at == input.size() && readFails) {
      return end(readFailure);
    }
    at = std::min(at + 1, input.size());
  }
}

[[noreturn]] void violated(std::string_view rule) {
  std::fprintf(stderr, "conversation_fuzz: %.*s\n", static_cast<int>(rule.size()), rule.data());
  std::abort();
}

unsigned next(std::string_view tape, std::size_t& at) {
  return at < tape.size() ? static_cast<unsigned char>(tape[at++]) : 0;
}

// One output stream as the fake kernel takes it.
struct FakeStream {
  explicit FakeStream(const WriteFaults& plan) : faults(plan) {}

  WriteFaults faults;
  std::size_t tapeAt = 0;
  std::size_t units = 0;
  std::string partial;  // the unit begun and not yet whole
  std::string written;
  bool failed = false;
  bool notReady = false;  // until it is waited on
};

// The kernel as the plan has it, and what the program did with it.
class FakeKernel {
public:
  explicit FakeKernel(const Plan& plan) : plan_(plan), out_(plan.out), err_(plan.err) {}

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
      violated("read from standard input, not ready, without a wait for it");
    }
    const unsigned tape = next(plan_.readTape, readTapeAt_);
    if ((tape & 0x80U) != 0) {
      errno = EINTR;
      return -1;
    }
    if ((tape & 0x40U) != 0) {
      inputNotReady_ = true;
      errno = EAGAIN;
      return -1;
    }
    const std::size_t end = std::min(plan_.readFailsAt, plan_.input.size());
    if (offset_ == end && plan_.readFailsAt != SIZE_MAX) {
      readFailed_ = true;
      errno = plan_.readError;
      return -1;
    }
    std::size_t moved = std::min(count, end - offset_);
    if (tape != 0) {
      moved = std::min<std::size_t>(moved, tape & 0x3FU);
    }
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
      violated("write to a stream not ready, without a wait for it");
    }
    const unsigned tape = next(stream.faults.tape, stream.tapeAt);
    if ((tape & 0x80U) != 0) {
      errno = EINTR;
      return -1;
    }
    if ((tape & 0x40U) != 0) {
      stream.notReady = true;
      errno = EAGAIN;
      return -1;
    }
    const bool failing = stream.units + 1 == stream.faults.failsAt;
    const std::size_t moved = tape == 0 ? count : std::min<std::size_t>(count, tape & 0x3FU);
    if (failing && moved == count) {
      // The failing unit never completes: its last write is the one that fails.
      stream.failed = true;
      if (stream.faults.error == 0) {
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
    pollfd& watched = fds[0];
    const bool isInput = watched.fd == inputFd;
    if (!isInput && watched.fd != outputFd && watched.fd != errorsFd) {
      violated("a wait on a descriptor other than the standard streams");
    }
    FakeStream& stream = watched.fd == outputFd ? out_ : err_;
    bool& notReady = isInput ? inputNotReady_ : stream.notReady;
    if (!notReady || watched.events != (isInput ? POLLIN : POLLOUT)) {
      violated("a wait on a descriptor that was found ready, or not for what it was used for");
    }
    const unsigned tape =
        isInput ? next(plan_.readTape, readTapeAt_) : next(stream.faults.tape, stream.tapeAt);
    if ((tape & 0x80U) != 0) {
      errno = EINTR;
      return -1;
    }
    const std::size_t end = std::min(plan_.readFailsAt, plan_.input.size());
    if (isInput && offset_ == end && plan_.readFailsAt != SIZE_MAX) {
      readFailed_ = true;
      errno = plan_.readError;
      return -1;
    }
    if (!isInput && stream.units + 1 == stream.faults.failsAt && stream.faults.error != 0) {
      stream.failed = true;
      errno = stream.faults.error;
      return -1;
    }
    notReady = false;
    watched.revents = watched.events;
    errno = misleading;
    return 1;
  }

  [[nodiscard]] const std::string& out() const { return out_.written; }
  [[nodiscard]] const std::string& err() const { return err_.written; }
  [[nodiscard]] bool outputClosed() const { return outputClosed_; }

private:
  Plan plan_;
  FakeStream out_;
  FakeStream err_;
  std::size_t offset_ = 0;
  bool ended_ = false;
  bool readFailed_ = false;
  bool outputClosed_ = false;
  bool inputNotReady_ = false;  // until it is waited on
  std::size_t readTapeAt_ = 0;
};

FakeKernel* kernel = nullptr;  // while a conversation runs

}  // namespace

// Outside a conversation, such as in libFuzzer's own output, the calls go to the kernel.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Plan plan = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const Expected expected = model(plan);

  // Every run starts from the same state, whatever ran before it: a fresh fake and the same
  // errno; the conversation starts both of its outputs with no failure.
  FakeKernel fake(plan);
  errno = misleading;
  kernel = &fake;
  const int status = converse(inputFd, outputFd, errorsFd);
  kernel = nullptr;

  if (!expected.out.matches(fake.out()) || !expected.err.matches(fake.err()) ||
      fake.outputClosed() != expected.closesOutput || status != expected.status) {
    expected.out.show("standard output", fake.out());
    expected.err.show("standard error", fake.err());
    std::cerr << "standard output " << (fake.outputClosed() ? "closed" : "left open")
              << ", expected " << (expected.closesOutput ? "closed" : "left open") << "\nstatus "
              << status << ", expected " << expected.status << "\n";
    violated("the run differs from the model");
  }
  return 0;
}
