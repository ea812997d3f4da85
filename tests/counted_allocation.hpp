// The whole of a test binary that links counted_allocation.cpp allocates through it, so that a
// test can count the blocks alive and make allocation fail on purpose.
#pragma once

namespace allocation {

// The blocks obtained and not yet released.
long liveBlocks();

// The blocks obtained so far, released or not.
long obtainedBlocks();

// From the given number of allocations from now on, every allocation fails, as it does once
// memory is exhausted; -1: none fails.
void failAfter(long allocations);

}  // namespace allocation
