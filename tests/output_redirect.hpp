// A redirect of the program's own standard output or standard error, for a test or a benchmark
// that runs the program's code in-process, again and again.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>

#include "console_io.hpp"

// Standard output or standard error, by its descriptor.
enum class StandardStream : std::uint8_t { output = STDOUT_FILENO, errors = STDERR_FILENO };

// Points standard output or standard error at another descriptor for as long as it lives, and
// then back at its own, on every exit, exceptions included. Each time the stream starts anew,
// with no failure and nothing held, as in a new process: a run in-process is then judged by its
// own failures alone. What was held before goes out first, to the stream's own descriptor; what
// is left unended at the end is dropped, as it is no whole line.
class OutputRedirect {
public:
  OutputRedirect(StandardStream stream, int fd)
      : output_(stream == StandardStream::errors ? standardError() : standardOutput()),
        ownFd_(static_cast<int>(stream)) {
    output_.flush();
    startAnew(fd);
  }
  OutputRedirect(const OutputRedirect&) = delete;
  OutputRedirect& operator=(const OutputRedirect&) = delete;
  ~OutputRedirect() { startAnew(ownFd_); }

private:
  // A new output in the place of the old, which the program finds where it always does.
  void startAnew(int fd) {
    std::destroy_at(&output_);
    std::construct_at(&output_, fd);
  }

  LineOutput& output_;
  int ownFd_;
};
