// Runs the program's whole conversation in-process on input chosen by the fuzzer, with the
// kernel's reads and writes replaced by a fake that splits, interrupts and fails them as the
// input says, and judges every run against a model of the rules written here from scratch, with
// the texts that the tests share in transcript.hpp.
//
// The input: two bytes, little-endian, the offset in standard input at which a read fails (any
// offset past its end: no read fails); one byte that picks its errno from readErrors; one byte,
// the number of the write unit, counted from 1, that fails (0: none); one byte that picks its
// errno from writeErrors, or, one past them, a write that takes nothing; then two tapes, the
// reads' and the writes', each one byte of length and its bytes; and last standard input. Each
// read takes the next byte of the reads' tape, and each write of the writes' (0 once it is used
// up): bit 7 set, the call fails with EINTR; else its low bits, when not 0, cap the bytes that
// it moves. Every call that does not fail leaves errno at EINTR, as it was when the run began,
// so that a program that looks at errno after a call that did not fail is caught.
//
// The fake is put in place of read and write at link time (-Wl,--wrap=read,--wrap=write), so
// the program's own code carries nothing for it.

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
#include <sstream>
#include <string>
#include <string_view>

#include "conversation.hpp"
#include "transcript.hpp"

// The linker's names for the wrapped calls and the real ones.
extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count);

namespace {

constexpr int inputFd = 10;
constexpr int outputFd = 11;

// The reasons that a read or a write may fail for, EINTR aside: the errors of a terminal that
// went away, a non-blocking descriptor with nothing in it, a directory, a descriptor not open
// for the purpose, a sealed file, a full device, and numbers on both sides of EINTR's.
constexpr std::array readErrors = {EIO, EAGAIN, EISDIR, EBADF, EPERM, ESRCH, ENXIO, EINVAL};
constexpr std::array writeErrors = {ENOSPC, EIO, EPERM, EAGAIN, EBADF, ESRCH, EFBIG, EDQUOT};
constexpr int misleading = EINTR;

struct Plan {
  std::size_t readFailsAt = SIZE_MAX;
  int readError = 0;
  std::size_t writeFailsAt = 0;  // the unit, counted from 1; 0: none
  int writeError = 0;            // 0: the failing write takes nothing
  std::string_view readTape;
  std::string_view writeTape;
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
  plan.writeFailsAt = byte();
  const std::size_t writeError = byte() % (writeErrors.size() + 1);
  plan.writeError = writeError < writeErrors.size() ? writeErrors.at(writeError) : 0;
  plan.readTape = tape();
  plan.writeTape = tape();
  plan.input = data.substr(std::min(at, data.size()));
  if (plan.readFailsAt > plan.input.size()) {
    plan.readFailsAt = SIZE_MAX;
  }
  return plan;
}

// What the model expects of a run.
struct Expected {
  std::string out;  // the whole units written before a failing one
  std::string failingUnit;
  std::string err;
  int status = 0;
};

// The rules, from the whole input at once: what the program must write and how it must end.
Expected model(const Plan& plan) {
  const bool readFails = plan.readFailsAt != SIZE_MAX;
  const std::string_view input = plan.input.substr(0, readFails ? plan.readFailsAt : SIZE_MAX);

  Expected expected;
  std::size_t units = 0;
  bool writeFailed = false;
  // Each line is flushed as it ends, and the prompt before the read: each is a unit of its own.
  const auto write = [&](std::string_view text) {
    while (!text.empty() && !writeFailed) {
      const std::string_view unit = text.substr(0, std::min(text.find('\n'), text.size() - 1) + 1);
      text.remove_prefix(unit.size());
      if (++units == plan.writeFailsAt) {
        expected.failingUnit = unit;
        writeFailed = true;
      } else {
        expected.out += unit;
      }
    }
  };
  const auto end = [&](std::string reason) {
    if (writeFailed) {
      // A write that takes nothing is taken for a full device.
      reason = std::string("cannot write standard output: ") +
               std::strerror(plan.writeError != 0 ? plan.writeError : ENOSPC);
    }
    if (!reason.empty()) {
      expected.err += "wordlist: " + reason + "\n";
      expected.status = 1;
    }
    return expected;
  };
  const std::string readFailure =
      std::string("cannot read standard input: ") + std::strerror(plan.readError);
  const auto isSpace = [](char ch) {
    return std::string_view(" \t\n\r\v\f").find(ch) != std::string_view::npos;
  };

  write(transcript::opening);
  std::size_t at = 0;
  std::size_t deleted = 0;
  for (;;) {
    write(transcript::prompt);
    if (writeFailed) {
      return end("");
    }
    while (at < input.size() && isSpace(input[at])) {
      ++at;
    }
    if (at == input.size()) {
      if (readFails) {
        return end(readFailure);
      }
      write("\n");
      return end("");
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
      write(transcript::deletions.at(std::min(deleted++, transcript::deletions.size() - 1)));
      continue;
    }
    expected.err += transcript::badEntry;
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

// The kernel as the plan has it, and what the program did with it.
class FakeKernel {
public:
  explicit FakeKernel(const Plan& plan) : plan_(plan) {}

  ssize_t read(int fd, char* buffer, std::size_t count) {
    if (fd != inputFd) {
      violated("read from a descriptor other than standard input");
    }
    if (failed_) {
      violated("read after a failure");
    }
    if (!partial_.empty() || !out.ends_with(transcript::prompt)) {
      violated("read when the prompt was not the last thing written");
    }
    if (ended_) {
      violated("read after the end of input");
    }
    const unsigned tape = next(plan_.readTape, readTapeAt_);
    if ((tape & 0x80U) != 0) {
      errno = EINTR;
      return -1;
    }
    const std::size_t end = std::min(plan_.readFailsAt, plan_.input.size());
    if (offset_ == end && plan_.readFailsAt != SIZE_MAX) {
      failed_ = true;
      errno = plan_.readError;
      return -1;
    }
    std::size_t moved = std::min(count, end - offset_);
    if (tape != 0) {
      moved = std::min<std::size_t>(moved, tape);
    }
    plan_.input.copy(buffer, moved, offset_);
    offset_ += moved;
    ended_ = moved == 0;
    errno = misleading;
    return static_cast<ssize_t>(moved);
  }

  ssize_t write(int fd, const char* buffer, std::size_t count) {
    if (fd != outputFd) {
      violated("write to a descriptor other than standard output");
    }
    if (failed_) {
      violated("write after a failure");
    }
    // The bytes asked for must finish the unit begun, and a unit is one line or the prompt.
    const std::string unit = partial_ + std::string(buffer, count);
    if (unit != transcript::prompt && (unit.find('\n') != unit.size() - 1)) {
      violated("a write that is neither one whole line nor the prompt");
    }
    const unsigned tape = next(plan_.writeTape, writeTapeAt_);
    if ((tape & 0x80U) != 0) {
      errno = EINTR;
      return -1;
    }
    const bool failing = units_ + 1 == plan_.writeFailsAt;
    const std::size_t moved = tape == 0 ? count : std::min<std::size_t>(count, tape);
    if (failing && moved == count) {
      // The failing unit never completes: its last write is the one that fails.
      failed_ = true;
      if (plan_.writeError == 0) {
        errno = misleading;
        return 0;
      }
      errno = plan_.writeError;
      return -1;
    }
    out.append(buffer, moved);
    partial_.append(buffer, moved);
    if (partial_.size() == unit.size()) {
      partial_.clear();
      ++units_;
    }
    errno = misleading;
    return static_cast<ssize_t>(moved);
  }

  std::string out;

private:
  static unsigned next(std::string_view tape, std::size_t& at) {
    return at < tape.size() ? static_cast<unsigned char>(tape[at++]) : 0;
  }

  Plan plan_;
  std::size_t offset_ = 0;
  bool ended_ = false;
  std::size_t readTapeAt_ = 0;
  std::size_t writeTapeAt_ = 0;
  std::size_t units_ = 0;
  std::string partial_;
  bool failed_ = false;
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Plan plan = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const Expected expected = model(plan);

  // Every run starts from the same state, whatever ran before it: a fresh fake, a fresh
  // standard error (setting a stream's buffer clears its state), and the same errno.
  FakeKernel fake(plan);
  const std::ostringstream err;
  std::streambuf* const standardError = std::cerr.rdbuf(err.rdbuf());
  errno = misleading;
  kernel = &fake;
  const int status = converse(inputFd, outputFd);
  kernel = nullptr;
  std::cerr.rdbuf(standardError);

  const std::string_view out = fake.out;
  const bool outAsModelled =
      expected.failingUnit.empty()
          ? out == expected.out
          : out.starts_with(expected.out) &&
                out.size() - expected.out.size() < expected.failingUnit.size() &&
                expected.failingUnit.starts_with(out.substr(expected.out.size()));
  if (!outAsModelled || err.str() != expected.err || status != expected.status) {
    std::cerr << "standard output:\n" << out << "\nexpected:\n" << expected.out;
    if (!expected.failingUnit.empty()) {
      std::cerr << "\nthen part of:\n" << expected.failingUnit;
    }
    std::cerr << "\nstandard error:\n"
              << err.str() << "expected:\n"
              << expected.err << "status " << status << ", expected " << expected.status << "\n";
    violated("the run differs from the model");
  }
  return 0;
}
