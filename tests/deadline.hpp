// A time limit for a test that runs the conversation in the test's own process, far shorter
// than the one ctest gives each test: such a test takes milliseconds, and a conversation that
// hangs should fail it in seconds, with every other test that hangs the same way, rather than
// each one waiting out ctest's limit in turn.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>

class Deadline {
public:
  static constexpr unsigned seconds = 2;

  Deadline() {
    const testing::TestInfo* const test = testing::UnitTest::GetInstance()->current_test_info();
    const int length =
        std::snprintf(message().data(), message().size(), "%s.%s did not end within %u s\n",
                      test->test_suite_name(), test->name(), seconds);
    messageLength() = length < 0 ? 0 : std::min<std::size_t>(length, message().size() - 1);
    std::signal(SIGALRM, expired);
    alarm(seconds);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { alarm(0); }

private:
  static std::array<char, 512>& message() {
    static std::array<char, 512> text{};
    return text;
  }
  static std::size_t& messageLength() {
    static std::size_t length = 0;
    return length;
  }
  // By the system call itself, since a test may have write replaced by a fake.
  static void expired(int /*signal*/) {
    syscall(SYS_write, STDERR_FILENO, message().data(), messageLength());
    _exit(1);
  }
};
