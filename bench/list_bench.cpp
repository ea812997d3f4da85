#include <benchmark/benchmark.h>

#include <iostream>
#include <streambuf>
#include <utility>

#include "word_list.hpp"

namespace {

// Takes whatever is written and keeps none of it, so that printing costs only the list's walk
// and the stream's own work.
class DiscardingBuffer final : public std::streambuf {
protected:
  std::streamsize xsputn(const char* /*text*/, std::streamsize count) override { return count; }
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

// A list of the benchmark's length, released at the end of the benchmark.
class List {
public:
  explicit List(benchmark::State& state) {
    for (auto i = state.range(0); i > 0; --i) {
      insertAtHead(head, "word");
    }
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  List(List&&) = delete;
  List& operator=(List&&) = delete;
  // Released from the head, in one walk: through deleteTail it would take one walk a node.
  ~List() {
    while (head != nullptr) {
      delete std::exchange(head, head->next);
    }
  }

  Word* head = nullptr;
};

void insertAtHeadOfList(benchmark::State& state) {
  List list(state);
  for (auto _ : state) {
    insertAtHead(list.head, "word");
    // Back to the benchmark's length, in constant time and without the list's code.
    Word* const first = list.head;
    list.head = first->next;
    delete first;
  }
}

void deleteTailOfList(benchmark::State& state) {
  List list(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(deleteTail(list.head));
    insertAtHead(list.head, "word");
  }
}

void printLinkedListOfList(benchmark::State& state) {
  const List list(state);
  DiscardingBuffer discarded;
  std::streambuf* const standardOutput = std::cout.rdbuf(&discarded);
  for (auto _ : state) {
    printLinkedList(list.head);
  }
  std::cout.rdbuf(standardOutput);
}

// The lengths of the lists, which bench/run reads off the results; it judges how each time grows
// with them as the README says.
void lengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(8)->Range(8, 65536);
}

BENCHMARK(insertAtHeadOfList)->Apply(lengths);
BENCHMARK(deleteTailOfList)->Apply(lengths);
BENCHMARK(printLinkedListOfList)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
