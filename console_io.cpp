#include "console_io.hpp"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

// White space as the C locale has it: the blank, and tab, newline, vertical tab, form feed and
// carriage return, which are next to each other. Not peek()'s -1 for no byte.
bool isSpace(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

// The reader's buffer. In static storage: it is larger than the whole stack that a small stack
// limit allows, and out of the free store, so that memory running out can only ever fail the
// list's allocations.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::array<char, 64UL * 1024> inputBuffer;

// Whether a call failed only because its descriptor, in non-blocking mode, was not ready.
bool notReady(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;  // GCOVR_EXCL_BR_LINE: one number on Linux
}

// What a call returned at last, and the errno that ended it there.
struct Retried {
  ssize_t count;
  int error;
};

// A read or a write whose first call returned firstResult, retried until it succeeds or fails
// for good: at once after EINTR, and after a wait for the events when the descriptor, in
// non-blocking mode, was not ready. A wait that ends on a hang-up or an error of the descriptor
// (POLLHUP, POLLERR, POLLNVAL) without the events, followed by a call that still finds it not
// ready, would go on so for ever: that is a failure too, with errorOnHangUp for its errno.
template <typename Call>
Retried retried(ssize_t firstResult, pollfd waitFor, int errorOnHangUp, Call call) {
  ssize_t count = firstResult;
  bool endedWithoutEvents = false;
  while (count < 0) {
    if (errno == EINTR) {
      count = call();
      continue;
    }
    if (!notReady(errno) || endedWithoutEvents) {
      return {-1, notReady(errno) ? errorOnHangUp : errno};
    }
    while (::poll(&waitFor, 1, -1) < 0) {
      if (errno != EINTR) {
        return {-1, errno};
      }
    }
    endedWithoutEvents = (waitFor.revents & waitFor.events) == 0;
    count = call();
  }
  return {count, 0};
}

}  // namespace

EntryReader::EntryReader(int fd) : fd_(fd) {}

int EntryReader::refill() {
  while (begin_ == end_) {
    if (atEnd_ || error_ != 0) {
      return -1;
    }
    const auto fillBuffer = [this] { return ::read(fd_, inputBuffer.data(), inputBuffer.size()); };
    // A hung-up terminal, read while blocking, fails with EIO.
    const auto [count, error] =
        retried(fillBuffer(), {.fd = fd_, .events = POLLIN, .revents = 0}, EIO, fillBuffer);
    error_ = error;
    if (count > 0) {
      begin_ = inputBuffer.data();
      end_ = begin_ + count;
    } else if (count == 0) {
      atEnd_ = true;
    }
  }
  return static_cast<unsigned char>(*begin_);
}

EntryReader::Entry EntryReader::next() {
  int ch = peek();
  while (isSpace(ch)) {
    ++begin_;
    ch = peek();
  }
  if (ch < 0) {
    return error_ != 0 ? Entry::failed : Entry::end;
  }
  // An integer is an optional sign and one or more digits, of any length: its value is never
  // used, so no number is too large.
  if (ch == '+' || ch == '-') {
    ++begin_;
    ch = peek();
  }
  bool isInteger = isDigit(ch);
  while (isDigit(ch)) {
    ++begin_;
    ch = peek();
  }
  // The rest of the entry, up to white space or the end of input. No byte above the blank is
  // white space, so most bytes need the first test alone.
  while (ch > ' ' || (ch >= 0 && !isSpace(ch))) {
    isInteger = false;
    ++begin_;
    ch = peek();
  }
  if (error_ != 0) {
    return Entry::failed;
  }
  return isInteger ? Entry::integer : Entry::notInteger;
}

bool EntryReader::skipLine() {
  for (int ch = peek(); ch >= 0; ch = peek()) {
    ++begin_;
    if (ch == '\n') {
      return true;
    }
  }
  return error_ == 0;
}

void LineOutput::holdInParts(std::string_view text) noexcept {
  while (!text.empty()) {
    if (held_ == buffer_.size()) {
      flush();
    }
    const std::size_t part = std::min(text.size(), buffer_.size() - held_);
    std::memcpy(buffer_.data() + held_, text.data(), part);
    held_ += part;
    text.remove_prefix(part);
  }
}

// After a failure, flush() drops the rest: nothing more could be written.
void LineOutput::writeRest(ssize_t count) noexcept {
  const char* next = buffer_.data();
  const char* const end = next + held_;
  const auto writeRemainder = [&] {
    return ::write(fd_, next, static_cast<std::size_t>(end - next));
  };
  for (;;) {
    // An output whose other end hung up has lost its reader, as a pipe's write says with EPIPE.
    const Retried done =
        retried(count, {.fd = fd_, .events = POLLOUT, .revents = 0}, EPIPE, writeRemainder);
    error_ = done.error;
    if (done.count > 0) {
      next += done.count;
    } else if (done.count == 0) {
      // A write that takes nothing would be retried for ever; like a full device, it ends the
      // output.
      error_ = ENOSPC;
    }
    if (next == end || error_ != 0) {
      return;
    }
    count = writeRemainder();
  }
}

void LineOutput::close() noexcept {
  flush();
  // Linux releases the descriptor even when the close is interrupted, so EINTR means done: a
  // second close could only fail, or close a descriptor opened since.
  if (::close(fd_) != 0 && errno != EINTR && error_ == 0) {
    error_ = errno;
  }
  fd_ = -1;
}

LineOutput& standardOutput() noexcept {
  static LineOutput output(STDOUT_FILENO);
  return output;
}

LineOutput& standardError() noexcept {
  static LineOutput errors(STDERR_FILENO);
  return errors;
}
