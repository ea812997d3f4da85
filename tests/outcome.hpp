// How a run of the program or of its conversation ended.
#pragma once

#include <string>

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
};
