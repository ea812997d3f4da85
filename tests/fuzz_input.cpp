/*
 * Turns bytes into a Plan and a Plan back into bytes, field by field in one fixed order. parse
 * takes the fields off the front with a cursor and folds or zeroes what does not fit; encode
 * appends them in the same order but throws, since a folded value would come back as another plan.
 * A change to a field's place, width or list has to suit both.
 */
#include "fuzz_input.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fake_kernel.hpp"

namespace {

constexpr std::size_t byteLimit = 256;
// The offset that parse() takes for no read failing in any input of the table.
constexpr std::size_t noFailure = 0xffff;

// An errno's place in a list.
template <typename List>
std::size_t placeIn(const List& list, int error, std::string_view listName) {
  const auto* const found = std::ranges::find(list, error);
  if (found == list.end()) {
    throw std::invalid_argument("errno " + std::to_string(error) + " is not in " +
                                std::string(listName));
  }
  return static_cast<std::size_t>(std::distance(list.begin(), found));
}

}  // namespace

Plan parse(std::string_view data) {
  std::size_t at = 0;
  // Past the end the cursor stays put, so empty data gives offset 0 in an empty input: a first
  // read that fails with EIO.
  const auto byte = [&]() -> std::size_t {
    return at < data.size() ? static_cast<unsigned char>(data[at++]) : 0;
  };
  const auto tape = [&] {
    const std::size_t length = byte();
    const std::string_view bytes = data.substr(std::min(at, data.size()), length);
    at += bytes.size();
    return std::string(bytes);
  };
  Plan plan;
  plan.readFailsAt = byte();
  // A statement of its own, as the operands of one | may be evaluated in either order; 0x34 then
  // 0x12 gives 0x1234.
  plan.readFailsAt |= byte() << 8U;
  plan.readError = readErrors.at(byte() % readErrors.size());
  for (WriteFaults* const faults : {&plan.out, &plan.err}) {
    faults->failsAt = byte();
    // Remainders 0 to 6 pick an errno and 7 is takesNothing, so a byte of 8 gives ENOSPC again.
    const std::size_t error = byte() % (writeErrors.size() + 1);
    faults->error = error < writeErrors.size() ? writeErrors.at(error) : takesNothing;
  }
  const std::size_t closeError = byte() % (closeErrors.size() + 1);
  plan.closeError = closeError == 0 ? 0 : closeErrors.at(closeError - 1);
  plan.readTape = tape();
  plan.out.tape = tape();
  plan.err.tape = tape();
  plan.input = data.substr(std::min(at, data.size()));
  // An offset equal to the size is kept, as it fails the read that would see the end.
  if (plan.readFailsAt > plan.input.size()) {
    plan.readFailsAt = never;
    plan.readError = 0;
  }
  return plan;
}

std::string encode(const Plan& plan) {
  std::string data;
  const auto byte = [&](std::size_t value, std::string_view what) {
    if (value >= byteLimit) {
      throw std::invalid_argument(std::string(what) + " does not fit in a byte");
    }
    data += static_cast<char>(value);
  };
  const bool readFails = plan.readFailsAt != never;
  if (readFails && (plan.readFailsAt >= noFailure || plan.readFailsAt > plan.input.size())) {
    throw std::invalid_argument("the read fails past the input, or past two bytes' offsets");
  }
  // From 0xffff bytes on, noFailure would lie within the input or at its end, and parse would make
  // a failing read of it.
  if (!readFails && plan.input.size() >= noFailure) {
    throw std::invalid_argument("an input too long for any offset to be past it");
  }
  const std::size_t offset = readFails ? plan.readFailsAt : noFailure;
  byte(offset & 0xffU, "the offset");
  byte(offset >> 8U, "the offset");
  byte(readFails ? placeIn(readErrors, plan.readError, "readErrors") : 0, "the read's errno");
  for (const WriteFaults* const faults : {&plan.out, &plan.err}) {
    byte(faults->failsAt, "a failing unit");
    byte(faults->error == takesNothing ? writeErrors.size()
                                       : placeIn(writeErrors, faults->error, "writeErrors"),
         "a write's errno");
  }
  // Shifted by one, as 0 is a close that succeeds: EIO, first in its list, becomes 1.
  byte(plan.closeError == 0 ? 0 : placeIn(closeErrors, plan.closeError, "closeErrors") + 1,
       "the close's errno");
  for (const std::string* const tape : {&plan.readTape, &plan.out.tape, &plan.err.tape}) {
    byte(tape->size(), "a tape's length");
    data += *tape;
  }
  return data + plan.input;
}
