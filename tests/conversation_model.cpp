#include "conversation_model.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "fake_kernel.hpp"
#include "transcript.hpp"

namespace {

// One stream as the model expects it written. Each line is flushed as it ends, and the prompt
// before the read: each is a unit of its own. The failing unit and every one after it are lost;
// of the failing one, any part but the whole may have gone out.
class ExpectedStream {
public:
  explicit ExpectedStream(WriteFaults faults) : faults_(std::move(faults)) {}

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
  [[nodiscard]] int error() const { return faults_.error != takesNothing ? faults_.error : ENOSPC; }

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
  const bool readFails = plan.readFailsAt != never;
  const std::string_view input =
      std::string_view(plan.input).substr(0, readFails ? plan.readFailsAt : never);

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
