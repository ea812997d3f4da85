// The conversation's cases, one named row each: what befalls the run, and what must come of it.
// GoogleTest runs every row through the fake kernel, and the fuzzer starts from them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fake_kernel.hpp"

struct ConversationCase {
  const char* name;  // letters and digits only, as a test's name
  Plan plan;
  std::string out;
  std::string err;
  int status;

  // How GoogleTest shows a row: by its name.
  friend void PrintTo(const ConversationCase& row, std::ostream* to) { *to << row.name; }
};

const std::vector<ConversationCase>& conversationCases();
