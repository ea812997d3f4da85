// The fuzz target's input, as a Plan for the fake kernel, and a Plan as that input, so that the
// fuzzer starts from the cases of conversation_cases.cpp.
//
// The input: two bytes, little-endian, the offset in standard input at which a read fails (any
// offset past its end: no read fails); one byte that picks its errno from readErrors; for
// standard output and then for standard error, one byte, the number of the write unit, counted
// from 1, that fails (0: none), and one byte that picks its errno from writeErrors, or, one past
// them, a write that takes nothing; one byte for the close of standard output: 0 succeeds, and
// any other picks its errno from closeErrors; then three tapes, the reads', standard output's
// writes' and standard error's, each one byte of length and its bytes; and last standard input.
#pragma once

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "fake_kernel.hpp"

// The reasons that a call may fail for, EINTR and EAGAIN aside (the tapes give those): for a read
// or a write, the errors of a terminal that went away, a directory, a descriptor not open for
// the purpose, a sealed file, a full device, a file past its size limit,
// and numbers on both sides of EINTR's; for a close, those of a network file system whose server
// refused a write or whose quota is full, and EINTR, which leaves the descriptor closed.
inline constexpr std::array readErrors = {EIO, EISDIR, EBADF, EPERM, ESRCH, ENXIO, EINVAL};
inline constexpr std::array writeErrors = {ENOSPC, EIO, EPERM, EBADF, ESRCH, EFBIG, EDQUOT};
inline constexpr std::array closeErrors = {EIO, EINTR, EDQUOT, ENOSPC, EBADF};

// Any bytes make a plan: what is missing counts as 0, and a byte past a list wraps round it.
Plan parse(std::string_view data);

// The input that parse() makes into this plan. Throws std::invalid_argument, saying why, for a
// plan that no input makes: an errno that its list lacks, a unit or a tape too large for its
// byte, an offset too large for its two.
std::string encode(const Plan& plan);
