// Standard input and output at the level of their file descriptors, so that the program sees
// every failed read or write together with the system's reason for it.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

// Reads entries (runs of characters between white space) and tells whether each is an integer.
// An entry is examined byte by byte as it streams past and never held whole, so that an entry
// larger than memory costs no more than a short one.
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
  // The next byte, not consumed; -1 at end of input or once a read has failed.
  int peek();

  int fd_;
  int error_ = 0;
  bool atEnd_ = false;
  const char* begin_ = nullptr;  // the unread part of buffer_
  const char* end_ = nullptr;
  // On the heap, as is the output buffer: together they are larger than the whole stack that a
  // small stack limit allows.
  std::vector<char> buffer_ = std::vector<char>(64UL * 1024);
};

// A stream buffer for a file descriptor that writes what it holds when flushed or full, in as
// many write calls as the descriptor takes to accept it, and keeps the errno of the first write
// that failed: by the time the stream shows the failure, errno may have changed.
class FdOutputBuffer final : public std::streambuf {
public:
  explicit FdOutputBuffer(int fd);

  // The errno of the first failed write; 0 while every write has succeeded.
  [[nodiscard]] int error() const { return error_; }

protected:
  int_type overflow(int_type ch) override;
  int sync() override;

private:
  bool drain();

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_ = std::vector<char>(8UL * 1024);
};
