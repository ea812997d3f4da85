// Standard input, output and error at the level of their file descriptors, so that the program
// sees every failed read, write or close together with the system's reason for it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Reads entries (runs of characters between white space) and tells whether each is an integer.
// An entry is examined byte by byte as it streams past and never held whole, so that an entry
// larger than memory costs no more than a short one. A descriptor in non-blocking mode is waited
// on until it has input, as a blocking one would be. Readers share one buffer in static storage,
// so one reads at a time.
class EntryReader {
public:
  enum class Entry : std::uint8_t { integer, notInteger, end, failed };

  explicit EntryReader(int fd);

  // Skips white space and reads the next entry, leaving the white space that ends it.
  Entry next();
  // Discards input up to and including the next newline, or to the end of input. False when a
  // read failed on the way.
  [[nodiscard]] bool skipLine();
  // The errno of the read that failed, once next() has returned failed or skipLine() false.
  [[nodiscard]] int error() const { return error_; }

private:
  // The next byte, not consumed; -1 at end of input or once a read has failed. Inline, since it
  // is called for every byte and only an empty buffer needs more.
  int peek() { return begin_ != end_ ? static_cast<unsigned char>(*begin_) : refill(); }
  // Reads into the empty buffer, then as peek().
  int refill();

  int fd_;
  int error_ = 0;
  bool atEnd_ = false;
  const char* begin_ = nullptr;  // the unread part of the buffer
  const char* end_ = nullptr;
};

// Ends a line written to a LineOutput: the line then goes out whole, at once.
struct LineEnd {};
inline constexpr LineEnd lineEnd;

// An output stream, a line at a time: what is written is held until lineEnd ends its line, and
// then the whole line, its newline added, goes out in one write call whenever the descriptor
// takes it all. So whoever reads the other end sees each line as soon as it is ended, and never
// a part of one; a line longer than the buffer goes out in parts as the buffer fills. Text that
// no lineEnd ends, the prompt, goes out when flushed. A descriptor in non-blocking mode is waited
// on until it takes more, as a blocking one would be. It keeps the errno of the first write that
// failed, and writes nothing after it: the rest of the output is lost by then. Nothing in it
// allocates, so that a failure can be reported when memory has run out.
class LineOutput {
public:
  // PIPE_BUF on Linux: a line that fits reaches a pipe in one piece. Every line of the
  // program's own fits.
  static constexpr std::size_t capacity = 4096;

  explicit constexpr LineOutput(int fd) : fd_(fd) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;
  ~LineOutput() = default;

  // Inline, so that a literal's copy is a few moves.
  LineOutput& operator<<(std::string_view text) noexcept {
    if (text.size() <= buffer_.size() - held_) {
      std::memcpy(buffer_.data() + held_, text.data(), text.size());
      held_ += text.size();
    } else {
      holdInParts(text);
    }
    return *this;
  }
  LineOutput& operator<<(LineEnd /*unused*/) noexcept {
    *this << "\n";
    flush();
    return *this;
  }
  // Writes what is held, in as many write calls as the descriptor takes to accept it. Inline for
  // the usual case, one write that takes it all; the rest is out of line.
  void flush() noexcept {
    if (held_ != 0 && error_ == 0) {
      const ssize_t count = ::write(fd_, buffer_.data(), held_);
      if (count != static_cast<ssize_t>(held_)) {
        writeRest(count);
      }
    }
    held_ = 0;
  }
  // Flushes, then closes the descriptor, and keeps a failed close as it keeps a failed write: on
  // a network file system, a write that the server refused may show only at the close.
  void close() noexcept;
  // The errno of the first failed write or close; 0 while every one has succeeded.
  [[nodiscard]] int error() const { return error_; }

private:
  void holdInParts(std::string_view text) noexcept;
  // The rest of a flush whose first write returned count and did not take all that was held.
  void writeRest(ssize_t count) noexcept;

  int fd_;
  int error_ = 0;
  std::size_t held_ = 0;
  std::array<char, capacity> buffer_{};
};

// Where the list and the conversation write their lines, and where the conversation writes its
// messages: standard output and standard error. Each lives in static storage, so that no frame
// holds a buffer.
LineOutput& standardOutput() noexcept;
LineOutput& standardError() noexcept;
