#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstddef>
#include <utility>

#include "output_redirect.hpp"
#include "word_list.hpp"

// The linker's names for write and for the wrapper that takes its place: this benchmark is
// linked with -Wl,--wrap=write, so that the list's output reaches a sink without a system call.
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count);

namespace {

// Where printLinkedList's benchmark points the list's output: no descriptor at all, so that a
// write that reached the system would fail rather than go somewhere.
constexpr int sinkFd = -1;
// The bytes that the sink has taken.
std::size_t sunk = 0;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  if (fd != sinkFd) {
    return __real_write(fd, buffer, count);
  }
  sunk += count;
  return static_cast<ssize_t>(count);
}

namespace {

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
  // Released from the head, in one walk: through deleteTail it would take one walk a node.
  ~List() {
    while (head != nullptr) {
      delete std::exchange(head, head->next);
    }
  }

  Word* head = nullptr;
};

// The CPU time a word of the list, for the operations that walk it: Google Benchmark divides
// the time of a call by the length.
void timeAWord(benchmark::State& state) {
  state.counters["perWord"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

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
  timeAWord(state);
}

void printLinkedListOfList(benchmark::State& state) {
  const List list(state);
  const OutputRedirect toSink(StandardStream::output, sinkFd);
  sunk = 0;
  for (auto _ : state) {
    printLinkedList(list.head);
  }
  // Every call's whole line, "word, " a word and the newline, or the time was not of printing.
  const auto lineBytes = static_cast<std::size_t>((6 * state.range(0)) + 1);
  if (sunk != lineBytes * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("the sink did not take every line: the list's output went elsewhere");
    return;
  }
  timeAWord(state);
}

// The lengths of the lists, which bench/run reads off the results; it judges how each time grows
// with them as bench/README.md says.
void lengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(8)->Range(8, 65536);
}

BENCHMARK(insertAtHeadOfList)->Apply(lengths);
BENCHMARK(deleteTailOfList)->Apply(lengths);
BENCHMARK(printLinkedListOfList)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
