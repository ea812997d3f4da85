// A system call that a test cannot go on without: when it fails, the test ends there, naming the
// call and the system's reason, and nothing after it runs on a descriptor or a process that does
// not exist. It throws, since an assertion in a helper returns from the helper alone;
// GoogleTest reports the exception as the failure of the test that it ends.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

// What a call that sets errno returned, unless it returned -1.
template <typename Result>
Result requireCall(Result result, const std::string& call) {
  if (result == -1) {
    throw std::system_error(errno, std::generic_category(), call);
  }
  return result;
}

// The same for a call that returns its error number, and 0 when it succeeds, as posix_spawn and
// its helpers do.
inline void requireNoError(int error, const std::string& call) {
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), call);
  }
}
