#include "counted_allocation.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

// Every form of operator new and delete is replaced, all through one pair of functions: a
// block that one form hands out may be released by any other form that the library chooses
// (GoogleTest frees what nothrow new gave with plain delete), so every block must come from
// the same family. In a file of its own, so that the compiler never sees a replaced delete's
// std::free inlined beside the operator new whose block it frees.

namespace {

long live = 0;
long obtained = 0;
long allowed = -1;

void* obtain(std::size_t size, std::align_val_t alignment) noexcept {
  if (allowed == 0) {
    return nullptr;
  }
  if (allowed > 0) {
    --allowed;
  }
  // aligned_alloc wants a size that is a multiple of the alignment; malloc keeps to the
  // alignment of every fundamental type by itself.
  const std::size_t bytes = size == 0 ? 1 : size;
  const auto align = static_cast<std::size_t>(alignment);
  void* const block = align <= alignof(std::max_align_t)
                          ? std::malloc(bytes)
                          : std::aligned_alloc(align, (bytes + align - 1) / align * align);
  if (block != nullptr) {
    ++live;
    ++obtained;
  }
  return block;
}

void* obtainOrThrow(std::size_t size, std::align_val_t alignment) {
  void* const block = obtain(size, alignment);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void release(void* block) noexcept {
  if (block != nullptr) {
    --live;
    std::free(block);
  }
}

constexpr std::align_val_t plain{alignof(std::max_align_t)};

}  // namespace

namespace allocation {

long liveBlocks() { return live; }

long obtainedBlocks() { return obtained; }

void failAfter(long allocations) { allowed = allocations; }

}  // namespace allocation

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
