#include "conversation_model.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "fake_kernel.hpp"
#include "transcript.hpp"

namespace {

// A tape of faults, a byte a call, 0 once it is used up.
class Tape {
public:
  explicit Tape(std::string_view bytes) : bytes_(bytes) {}

  unsigned next() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0; }
  static bool interrupted(unsigned byte) { return (byte & 0x80U) != 0; }
  // For a call, not ready; for a wait, ended without the event, on a hang-up or an error.
  static bool notReady(unsigned byte) { return (byte & 0x40U) != 0; }
  static std::size_t cap(unsigned byte) { return (byte & 0x3fU) != 0 ? byte & 0x3fU : SIZE_MAX; }
  // The wait after a call found not ready, its interrupted tries retried: whether it ended
  // without the event.
  bool waitEndsWithoutTheEvent() {
    unsigned byte = next();
    while (interrupted(byte)) {
      byte = next();
    }
    return notReady(byte);
  }

private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// One stream as the model expects it written. Each line is flushed as it ends, and the prompt
// before the read: each is a unit of its own. The failing unit and every one after it are lost;
// of the failing one, any part but the whole may have gone out. A unit fails as the plan says, or
// when a wait for room ends on a hang-up and the next write finds no room still: then with EPIPE.
class ExpectedStream {
public:
  explicit ExpectedStream(WriteFaults faults) : faults_(std::move(faults)), tape_(faults_.tape) {}

  void write(std::string_view text) {
    while (!text.empty() && !failed()) {
      const std::string_view unit = text.substr(0, std::min(text.find('\n'), text.size() - 1) + 1);
      text.remove_prefix(unit.size());
      const bool planned = ++units_ == faults_.failsAt;
      if (hangsUp(unit.size(), planned)) {
        error_ = EPIPE;
      } else if (planned) {
        // A write that takes nothing is taken for a full device.
        error_ = faults_.error != takesNothing ? faults_.error : ENOSPC;
      } else {
        written_ += unit;
        continue;
      }
      failingUnit_ = unit;
    }
  }
  [[nodiscard]] bool failed() const { return error_ != 0; }
  [[nodiscard]] int error() const { return error_; }

  // Whether a stream that the program wrote is as expected.
  [[nodiscard]] bool matches(std::string_view written) const {
    if (!failed()) {
      return written == written_;
    }
    return written.starts_with(written_) &&
           written.size() - written_.size() < failingUnit_.size() &&
           failingUnit_.starts_with(written.substr(written_.size()));
  }
  void show(std::ostream& to, std::string_view name, std::string_view written) const {
    to << name << ":\n" << written << "\nexpected:\n" << written_;
    if (failed()) {
      to << "\nthen part of:\n" << failingUnit_;
    }
    to << "\n";
  }

private:
  // The writes of a unit of this many bytes, as the tape has them: whether one finds no room
  // after a wait that ended on a hang-up, before the unit is written or fails as planned.
  bool hangsUp(std::size_t left, bool planned) {
    bool hungUp = false;
    while (left > 0) {
      const unsigned byte = tape_.next();
      if (Tape::interrupted(byte)) {
        continue;
      }
      if (Tape::notReady(byte)) {
        if (hungUp) {
          return true;
        }
        // The wait for the planned failure's unit fails in its place.
        if (planned && faults_.error != takesNothing) {
          return false;
        }
        hungUp = tape_.waitEndsWithoutTheEvent();
        continue;
      }
      hungUp = false;
      const std::size_t moved = std::min(left, Tape::cap(byte));
      if (planned && moved == left) {
        return false;
      }
      left -= moved;
    }
    return false;
  }

  WriteFaults faults_;
  Tape tape_;
  std::size_t units_ = 0;
  int error_ = 0;
  std::string written_;  // the whole units before a failing one
  std::string failingUnit_;
};

// The offset of the input at which a read finds no input after a wait that ended on a hang-up,
// and fails, as a hung-up terminal's read does, with EIO; never, when no read does so before the
// end of input or the planned failure. Each read asks for as much as the program's buffer takes.
std::size_t hangUpOffset(const Plan& plan) {
  constexpr std::size_t asked = 64UL * 1024;
  const std::size_t end = std::min(plan.readFailsAt, plan.input.size());
  Tape tape(plan.readTape);
  bool hungUp = false;
  for (std::size_t offset = 0; offset != plan.readFailsAt;) {
    const unsigned byte = tape.next();
    if (Tape::interrupted(byte)) {
      continue;
    }
    if (Tape::notReady(byte)) {
      if (hungUp) {
        return offset;
      }
      hungUp = tape.waitEndsWithoutTheEvent();
      continue;
    }
    hungUp = false;
    const std::size_t moved = std::min({asked, Tape::cap(byte), end - offset});
    if (moved == 0) {
      break;
    }
    offset += moved;
  }
  return never;
}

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
  const std::size_t hangUp = hangUpOffset(plan);
  const std::size_t readFailsAt = std::min(plan.readFailsAt, hangUp);
  const bool readFails = readFailsAt != never;
  const std::string_view input = std::string_view(plan.input).substr(0, readFailsAt);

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
  const std::string readFailure =
      transcript::cannotRead(hangUp < plan.readFailsAt ? EIO : plan.readError);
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

}  // namespace

std::string judge(const Plan& plan, const FakeRun& run) {
  const Expected expected = model(plan);
  if (expected.out.matches(run.out) && expected.err.matches(run.err) &&
      run.outputClosed == expected.closesOutput && run.status == expected.status) {
    return "";
  }
  std::ostringstream differences;
  expected.out.show(differences, "standard output", run.out);
  expected.err.show(differences, "standard error", run.err);
  differences << "standard output " << (run.outputClosed ? "closed" : "left open") << ", expected "
              << (expected.closesOutput ? "closed" : "left open") << "\nstatus " << run.status
              << ", expected " << expected.status << "\n";
  return differences.str();
}
