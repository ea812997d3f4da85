// Each conversation case of conversation_cases.cpp, run in-process through the fake kernel: a
// test of its own, named by the row.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conversation_cases.hpp"
#include "conversation_model.hpp"
#include "fake_kernel.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

class Case : public testing::TestWithParam<ConversationCase> {};

// What the row says must happen, and what the model says of the run; then the row's seed, as
// the fuzzer starts from it, makes the row's own plan, and the fuzz target passes it. One test a
// row, so that a conversation that hangs fails each row that it hangs on, by name, in that
// row's own time limit.
TEST_P(Case, Answers) {
  const ConversationCase& row = GetParam();
  const FakeRun run = converseThroughFake(row.plan);
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, row.err);
  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(judge(row.plan, run), "") << "the model differs";

  const std::string seed = encode(row.plan);
  EXPECT_TRUE(parse(seed) == row.plan) << "the seed makes another plan";
  // Only after a run that passed: the target ends the process at a fault, and the checks above
  // have said what it is.
  if (!HasFailure()) {
    const std::vector<std::uint8_t> bytes(seed.begin(), seed.end());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(, Case, testing::ValuesIn(conversationCases()),
                         [](const testing::TestParamInfo<ConversationCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
