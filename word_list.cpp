#include "word_list.hpp"

#include <string>
#include <utility>

#include "console_io.hpp"

Word::Word(std::string _text) : text(std::move(_text)) {}

void insertAtHead(Word*& headArg, std::string newString) {
  Word* const temp = headArg;
  // Nothing is changed before the node exists, so a failed allocation leaves the list whole.
  headArg = new Word(std::move(newString));
  headArg->next = temp;
}

namespace {

// The last node's word, the node released. Apart from deleteTail, whose other return would keep
// the compiler from building the word in the caller's string, and cost a move.
std::string takeLast(Word*& headArg) {
  // Walking the links rather than the nodes lets a list of one, whose last link is headArg
  // itself, take the same path as a longer list.
  Word** last = &headArg;
  while ((*last)->next != nullptr) {
    last = &(*last)->next;
  }
  std::string word = std::move((*last)->text);
  delete *last;
  *last = nullptr;
  return word;
}

}  // namespace

std::string deleteTail(Word*& headArg) {
  if (headArg == nullptr) {
    standardOutput() << "Sorry the list is empty" << lineEnd;
    return {};
  }
  return takeLast(headArg);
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
