#pragma once

#include <string>

// The list writes to standardOutput() (console_io.hpp), which holds a line until its lineEnd
// and then writes it whole, in one write: so each line here is written in its pieces, and ended
// by lineEnd, never by a "\n" of its own.

// One node of a singly linked list of words. The list is a pointer to its first node, null
// when the list is empty; each node belongs to the one before it, and the first to whoever
// holds that pointer.
class Word {
public:
  explicit Word(std::string _text);

  std::string text;
  Word* next = nullptr;
};

// Puts newString in front of the list in constant time. When allocation fails, the list and
// headArg are as they were.
void insertAtHead(Word*& headArg, std::string newString);

// Releases the last node and returns its word. On an empty list it says so on standard output
// and returns an empty string, which the caller cannot tell from a removed empty word.
std::string deleteTail(Word*& headArg);

// Writes the whole list on one line of standard output.
void printLinkedList(const Word* headArg);
