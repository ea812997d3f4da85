// Runs the program's whole conversation in-process on input chosen by the fuzzer, through the
// fake kernel of fake_kernel.hpp, with the plan that fuzz_input.hpp reads from the input, and
// judges every run against the model of conversation_model.hpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conversation_model.hpp"
#include "fake_kernel.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Plan plan = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string differences = judge(plan, converseThroughFake(plan));
  if (!differences.empty()) {
    std::fprintf(stderr, "%sconversation_fuzz: the run differs from the model\n",
                 differences.c_str());
    std::abort();
  }
  return 0;
}
