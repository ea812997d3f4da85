#include "word_list.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "counted_allocation.hpp"

namespace {

// Captures what the list writes to standard output and releases whatever a test leaves in it.
class WordListTest : public ::testing::Test {
protected:
  void SetUp() override { standardOutput_ = std::cout.rdbuf(written_.rdbuf()); }

  void TearDown() override {
    clear();
    std::cout.rdbuf(standardOutput_);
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

  // What has been written since the last call.
  std::string output() {
    std::string text = written_.str();
    written_.str("");
    return text;
  }

  std::string printed() {
    output();
    printLinkedList(head);
    return output();
  }

  // The words from head to tail, read without the list's own code.
  std::vector<std::string> words() const {
    std::vector<std::string> result;
    for (const Word* node = head; node != nullptr; node = node->next) {
      result.push_back(node->text);
    }
    return result;
  }

  Word* head = nullptr;

private:
  std::ostringstream written_;
  std::streambuf* standardOutput_ = nullptr;
};

TEST_F(WordListTest, DeleteTailOnEmptyListSaysSoAndReturnsNothing) {
  EXPECT_EQ(deleteTail(head), "");
  EXPECT_EQ(output(), "Sorry the list is empty\n");
  EXPECT_EQ(head, nullptr);
}

TEST_F(WordListTest, DeleteTailOnListOfOneEmptiesIt) {
  insert({"only"});
  EXPECT_EQ(deleteTail(head), "only");
  EXPECT_EQ(output(), "");
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(printed(), "(empty)\n");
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
