// write_seeds FOLDER: writes the fuzzer's seed corpus into FOLDER, one file a conversation case,
// named by it, as fuzz_input.hpp lays an input out. The fuzzer finds the rest.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <stdexcept>

#include "conversation_cases.hpp"
#include "fuzz_input.hpp"

int main(int argc, char** argv) {
  const std::span arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() != 2) {
    std::cerr << "usage: write_seeds FOLDER\n";
    return 2;
  }
  if (conversationCases().empty()) {
    std::cerr << "write_seeds: the table of conversation cases is empty\n";
    return 1;
  }
  const std::filesystem::path folder = arguments[1];
  // Emptied first, so that a case renamed or gone leaves no seed behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const ConversationCase& row : conversationCases()) {
    std::ofstream seed(folder / row.name, std::ios::binary | std::ios::trunc);
    try {
      seed << encode(row.plan);
    } catch (const std::invalid_argument& error) {
      std::cerr << "write_seeds: " << row.name << ": " << error.what() << "\n";
      return 1;
    }
    if (!seed.flush()) {
      std::cerr << "write_seeds: cannot write " << (folder / row.name) << "\n";
      return 1;
    }
  }
  return 0;
}
