#include "word_list.hpp"

#include <string>
#include <utility>

#include "console_io.hpp"

Word::Word(std::string _text) : text(std::move(_text)) {}

void insertAtHead(Word*& headArg, std::string newString) {
  Word* const temp = headArg;
  // Nothing is changed before the node exists, so a failed allocation leaves the list whole.
  headArg = new Word(std::move(newString));  // GCOVR_EXCL_BR_LINE: its build never throws
  headArg->next = temp;
}

std::string deleteTail(Word*& headArg) {
  // One string for every return, so that the compiler builds the word in the caller's string.
  std::string str;
  if (headArg == nullptr) {
    standardOutput() << "Sorry the list is empty" << lineEnd;
    return str;
  }
  if (headArg->next == nullptr) {
    str = std::move(headArg->text);
    delete headArg;  // GCOVR_EXCL_BR_LINE: delete tests for null, and the node is not null
    headArg = nullptr;
    return str;
  }
  Word* temp = headArg;
  while (temp->next->next != nullptr) {
    temp = temp->next;
  }
  str = std::move(temp->next->text);
  delete temp->next;  // GCOVR_EXCL_BR_LINE: as above
  temp->next = nullptr;
  return str;
}

void printLinkedList(const Word* headArg) {
  LineOutput& out = standardOutput();
  if (headArg == nullptr) {
    out << "(empty)";
  }
  // The separator follows every word, the last one too, so that each word on the line, an
  // empty one included, shows as its own ", ".
  for (const Word* temp = headArg; temp != nullptr; temp = temp->next) {
    out << temp->text << ", ";
  }
  out << lineEnd;
}
