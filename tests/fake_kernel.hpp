// A kernel of the tests' own under the conversation. Whatever links the library fake_kernel has
// read, write, close and poll replaced at link time (-Wl,--wrap=read,--wrap=write,...), so the
// program's own code carries nothing for it. While converseThroughFake runs, each call splits,
// is interrupted, finds its descriptor not ready or fails as a Plan says, and every call that
// breaks a rule of how the conversation uses its descriptors stops the process, naming the
// rule; at any other time the calls go to the real kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "outcome.hpp"

// No read fails.
inline constexpr std::size_t never = SIZE_MAX;
// As the errno of a failing write: the write returns 0, moving nothing.
inline constexpr int takesNothing = 0;

// What befalls the writes to one stream. A unit is what the conversation must write in one go:
// a whole line, or the prompt; the failing unit's last write is the one that fails.
struct WriteFaults {
  std::size_t failsAt = 0;  // the unit, counted from 1, that fails; 0: none
  int error = takesNothing;
  // One byte for each write in turn, 0 once it is used up: bit 7 set, the write fails with
  // EINTR; else bit 6 set, with EAGAIN, as a descriptor in non-blocking mode that is not ready;
  // else its low bits, when not 0, cap the bytes that it moves. A descriptor found not ready
  // must be waited on with poll before its next use, and the wait takes the next byte: bit 7
  // set, it fails with EINTR; else bit 6 set, it ends without room, on POLLHUP, POLLERR or
  // POLLNVAL as its low bits are 0, 1 or 2 modulo 3, and a write then found not ready, before
  // any write that is not, is the stream's failure; else the descriptor is ready. When the write
  // that is to fail finds its descriptor not ready, the wait fails instead, with the same errno;
  // a write that takes nothing is still the write's.
  std::string tape = {};

  bool operator==(const WriteFaults&) const = default;
};

// What befalls one run of the conversation: its input, and the faults of each call.
struct Plan {
  std::string input = {};
  // The read that would move the byte at this offset of the input fails instead, with readError;
  // an offset at the end of the input fails the read that would see its end.
  std::size_t readFailsAt = never;
  int readError = 0;
  // One byte for each read and each wait for input, as a write's tape is for each write; the
  // read that is to fail, found not ready, fails in the wait instead.
  std::string readTape = {};
  WriteFaults out = {};
  WriteFaults err = {};
  // The close of standard output fails with it; 0: it succeeds. Linux releases the descriptor
  // even when the close is interrupted, so an EINTR close is done.
  int closeError = 0;

  bool operator==(const Plan&) const = default;
};

// A run through the fake: both streams as written, the status, and whether standard output was
// closed.
struct FakeRun : Outcome {
  bool outputClosed = false;
};

// Runs the conversation as the plan says. Every run starts from the same state, whatever ran
// before it: a fresh fake, and errno at a value that misleads a program that looks at it after
// a call that did not fail. The fake leaves it so after every such call too.
FakeRun converseThroughFake(const Plan& plan);
