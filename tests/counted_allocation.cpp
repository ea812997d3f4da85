#include "counted_allocation.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// Every form of operator new and delete is replaced, and so are malloc, calloc, realloc and free,
// which the C library's own functions call (strerror allocates its text for a number that it
// does not know): all through the allocator that the binary would have had without them, found
// with dlsym(RTLD_NEXT) when first needed, the C library's or a sanitizer's. A block that one
// form hands out may be released by any other form that the library chooses (GoogleTest frees
// what nothrow new gave with plain delete), so every block comes from that one allocator. In a
// file of its own, so that the compiler never sees a replaced delete's free inlined beside the
// operator new whose block it frees. Those that the allocator's calls pass through are left
// uninstrumented by AddressSanitizer, whose start-up allocates before its shadow memory is mapped.

namespace {

long live = 0;
long obtained = 0;
long allowed = -1;

// The functions of the allocator underneath, looked up all at once when first needed.
struct Allocator {
  void* (*malloc)(std::size_t);
  void* (*calloc)(std::size_t, std::size_t);
  void* (*realloc)(void*, std::size_t);
  void* (*alignedAlloc)(std::size_t, std::size_t);
  void (*free)(void*);
};

template <typename Function>
__attribute__((no_sanitize("address"))) void lookUp(Function*& into, const char* name) noexcept {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's only form
  into = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// Null while the lookup runs: dlsym may allocate and free on its way (its error text), and then
// its allocations fail and its frees leak.
__attribute__((no_sanitize("address"))) const Allocator* underneath() noexcept {
  static Allocator found{};
  static bool lookingUp = false;
  if (found.free == nullptr && !lookingUp) {
    lookingUp = true;
    lookUp(found.malloc, "malloc");
    lookUp(found.calloc, "calloc");
    lookUp(found.realloc, "realloc");
    lookUp(found.alignedAlloc, "aligned_alloc");
    lookUp(found.free, "free");  // last, as it tells that all are found
    lookingUp = false;
  }
  return found.free != nullptr ? &found : nullptr;
}

// Whether this allocation may succeed; each one counts.
__attribute__((no_sanitize("address"))) bool mayAllocate() noexcept {
  if (allowed == 0) {
    return false;
  }
  if (allowed > 0) {
    --allowed;
  }
  return true;
}

__attribute__((no_sanitize("address"))) void* counted(void* block) noexcept {
  if (block != nullptr) {
    ++live;
    ++obtained;
  }
  return block;
}

__attribute__((no_sanitize("address"))) void* obtain(std::size_t size,
                                                     std::align_val_t alignment) noexcept {
  const Allocator* const next = underneath();
  if (next == nullptr || !mayAllocate()) {
    return nullptr;
  }
  // aligned_alloc wants a size that is a multiple of the alignment; malloc keeps to the
  // alignment of every fundamental type by itself.
  const std::size_t bytes = size == 0 ? 1 : size;
  const auto align = static_cast<std::size_t>(alignment);
  return counted(align <= alignof(std::max_align_t)
                     ? next->malloc(bytes)
                     : next->alignedAlloc(align, (bytes + align - 1) / align * align));
}

void* obtainOrThrow(std::size_t size, std::align_val_t alignment) {
  void* const block = obtain(size, alignment);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

__attribute__((no_sanitize("address"))) void release(void* block) noexcept {
  const Allocator* const next = underneath();
  if (block != nullptr && next != nullptr) {
    --live;
    next->free(block);
  }
}

constexpr std::align_val_t plain{alignof(std::max_align_t)};

}  // namespace

namespace allocation {

long liveBlocks() { return live; }

long obtainedBlocks() { return obtained; }

void failAfter(long allocations) { allowed = allocations; }

}  // namespace allocation

// Their parameters named as the C library's header names them.
extern "C" {

__attribute__((no_sanitize("address"))) void* malloc(std::size_t size) noexcept {
  void* const block = obtain(size, plain);
  if (block == nullptr) {
    errno = ENOMEM;
  }
  return block;
}

__attribute__((no_sanitize("address"))) void* calloc(std::size_t nmemb, std::size_t size) noexcept {
  const Allocator* const next = underneath();
  if (next == nullptr || !mayAllocate()) {
    errno = ENOMEM;
    return nullptr;
  }
  return counted(next->calloc(nmemb, size));
}

// A failed realloc leaves the block as it was.
__attribute__((no_sanitize("address"))) void* realloc(void* ptr, std::size_t size) noexcept {
  if (ptr == nullptr) {
    return malloc(size);
  }
  const Allocator* const next = underneath();
  if (next == nullptr || !mayAllocate()) {
    errno = ENOMEM;
    return nullptr;
  }
  return next->realloc(ptr, size);
}

__attribute__((no_sanitize("address"))) void free(void* ptr) noexcept { release(ptr); }

}  // extern "C"

void* operator new(std::size_t size) { return obtainOrThrow(size, plain); }
void* operator new[](std::size_t size) { return obtainOrThrow(size, plain); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return obtain(size, plain);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return obtain(size, plain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return obtainOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return obtainOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
  return obtain(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
  return obtain(size, alignment);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept { release(block); }
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
  release(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  release(block);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  release(block);
}
