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
  List list(state);
  DiscardingBuffer discarded;
  std::streambuf* const standardOutput = std::cout.rdbuf(&discarded);
  for (auto _ : state) {
    printLinkedList(list.head);
  }
  std::cout.rdbuf(standardOutput);
}

// How each time grows with the length is judged by bench/run from these times. Google
// Benchmark's own complexity fit is not used: it fits absolute times, so the longest lists, whose
// cost a word rises once they no longer fit in the caches, decide it, and it flips between N,
// N lg N and N^2 from one run to the next.
BENCHMARK(insertAtHeadOfList)->RangeMultiplier(8)->Range(8, 65536);
BENCHMARK(deleteTailOfList)->RangeMultiplier(8)->Range(8, 65536);
BENCHMARK(printLinkedListOfList)->RangeMultiplier(8)->Range(8, 65536);

}  // namespace

BENCHMARK_MAIN();
