// An allocator hook in the test executable: malloc, calloc, realloc and free
// are defined here, so they stand in front of the C library's (or the
// sanitizer's) for the whole process, and forward to the next definition.
// Only calls made directly from libfingerscan's code are counted, tracked
// and failed on request; everything else passes through untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace allochook {

// Finds the library's code in the process (call once, after it is loaded).
bool Attach(const char *libraryName);

// Counts from zero again; the library allocation `index` (0: the next one)
// fails, or none for -1.
void Reset(int64_t failAt);
uint64_t Calls();     // library allocations since Reset
bool Fired();         // whether the failing one came
size_t LiveBlocks();  // library blocks allocated and not yet freed

}  // namespace allochook
