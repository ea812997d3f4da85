// The conversation's rules as a model of their own, written apart from the program's reader,
// with the texts that the tests share in transcript.hpp: from the whole plan at once, what the
// program must write on each stream, whether it must close standard output, and its status.
#pragma once

#include <string>

#include "fake_kernel.hpp"

// Empty when the run is what the model expects of its plan; else what differs, for the reader.
std::string judge(const Plan& plan, const FakeRun& run);
