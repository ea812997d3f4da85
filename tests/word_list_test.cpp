#include "word_list.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "console_io.hpp"
#include "counted_allocation.hpp"
#include "output_redirect.hpp"

namespace {

// Captures what the list writes to standard output, one write a message of a packet socket, so
// that a line split over two writes or two lines in one show; and releases whatever a test
// leaves in the list.
class WordListTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets_.data()), 0)
        << std::strerror(errno);
    toSocket_.emplace(StandardStream::output, sockets_[1]);
  }

  void TearDown() override {
    clear();
    toSocket_.reset();
    for (const int socket : sockets_) {
      if (socket >= 0) {
        close(socket);
      }
    }
  }

  void clear() {
    while (head != nullptr) {
      deleteTail(head);
    }
  }

  void insert(std::initializer_list<const char*> words) {
    for (const char* word : words) {
      insertAtHead(head, word);
    }
  }

  // Each write made since the last call, in order.
  std::vector<std::string> writes() {
    std::vector<std::string> result;
    std::array<char, LineOutput::capacity> message{};
    // MSG_TRUNC: the size of the whole message, even when the buffer held only its start.
    for (ssize_t size = 0; (size = recv(sockets_[0], message.data(), message.size(),
                                        MSG_DONTWAIT | MSG_TRUNC)) >= 0;) {
      const auto length = static_cast<std::size_t>(size);
      EXPECT_LE(length, message.size()) << "a write larger than the output's buffer";
      result.emplace_back(message.data(), std::min(length, message.size()));
    }
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    return result;
  }

  // What has been written since the last call, checked to be one write a line.
  std::string output() {
    std::string text;
    for (const std::string& write : writes()) {
      EXPECT_TRUE(!write.empty() && write.find('\n') == write.size() - 1)
          << "not one whole line: \"" << write << "\"";
      text += write;
    }
    return text;
  }

  std::string printed() {
    output();
    printLinkedList(head);
    return output();
  }

  // The words from head to tail, read without the list's own code.
  [[nodiscard]] std::vector<std::string> words() const {
    std::vector<std::string> result;
    for (const Word* node = head; node != nullptr; node = node->next) {
      result.push_back(node->text);
    }
    return result;
  }

  Word* head = nullptr;

private:
  std::array<int, 2> sockets_ = {-1, -1};
  std::optional<OutputRedirect> toSocket_;
};

TEST_F(WordListTest, DeleteTailOnEmptyListSaysSoAndReturnsNothing) {
  EXPECT_EQ(deleteTail(head), "");
  EXPECT_EQ(output(), "Sorry the list is empty\n");
  EXPECT_EQ(head, nullptr);
}

TEST_F(WordListTest, WordsLeaveInTheOrderTheyCame) {
  insert({"one", "two", "three", "four", "five"});
  EXPECT_EQ(printed(), "five, four, three, two, one, \n");

  const Word* const first = head;
  for (const char* expected : {"one", "two", "three", "four"}) {
    EXPECT_EQ(deleteTail(head), expected);
    EXPECT_EQ(head, first) << "the head moved when " << expected << " left";
  }
  EXPECT_EQ(words(), std::vector<std::string>{"five"});
  EXPECT_EQ(deleteTail(head), "five");
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(output(), "") << "removal from a non-empty list writes nothing";
}

TEST_F(WordListTest, EmptyAndRepeatedWordsAreStoredLikeAnyOther) {
  insert({"a", "", "a"});
  EXPECT_EQ(words(), (std::vector<std::string>{"a", "", "a"}));
  EXPECT_EQ(deleteTail(head), "a");
  EXPECT_EQ(deleteTail(head), "");
  EXPECT_EQ(output(), "") << "an empty word is not an empty list";
  EXPECT_EQ(words(), std::vector<std::string>{"a"});
}

TEST_F(WordListTest, PrintWritesOneLineAndLeavesTheListAlone) {
  const struct {
    std::initializer_list<const char*> inserted;
    const char* line = nullptr;
  } cases[] = {
      {{}, "(empty)\n"},
      {{"x"}, "x, \n"},
      {{""}, ", \n"},
      {{"one", "", "three"}, "three, , one, \n"},
      {{"with space", "tab\there"}, "tab\there, with space, \n"},
  };
  for (const auto& c : cases) {
    insert(c.inserted);
    const Word* const first = head;
    const std::vector<std::string> before = words();
    EXPECT_EQ(printed(), c.line);
    EXPECT_EQ(printed(), c.line) << "a second print differs";
    EXPECT_EQ(head, first);
    EXPECT_EQ(words(), before);
    clear();
  }
}

TEST_F(WordListTest, FailedAllocationLeavesTheListAsItWas) {
  insert({"one", "two"});
  const Word* const first = head;
  // Long enough that every copy of the word is an allocation of its own.
  const std::string word(100, 'w');
  const long blocksBefore = allocation::liveBlocks();
  bool inserted = false;
  for (long allowed = 0; !inserted; ++allowed) {
    allocation::failAfter(allowed);
    try {
      insertAtHead(head, word);
      inserted = true;
    } catch (const std::bad_alloc&) {
      allocation::failAfter(-1);
      EXPECT_EQ(head, first) << "after " << allowed << " allocations";
      EXPECT_EQ(allocation::liveBlocks(), blocksBefore)
          << "leak after " << allowed << " allocations";
      EXPECT_EQ(words(), (std::vector<std::string>{"two", "one"}));
    }
    ASSERT_LT(allowed, 10) << "insertAtHead never succeeded";
  }
  allocation::failAfter(-1);
  EXPECT_EQ(words(), (std::vector<std::string>{word, "two", "one"}));
}

}  // namespace
