// The test program's own operator new, which can be told to fail: the library linked into it
// allocates through it, so a case can run a call out of memory at each of its allocations.
#pragma once

namespace failing_allocations {

// The allocation after `count` more succeed throws std::bad_alloc, and every one after it; a
// negative count lets every allocation succeed.
void failAfter(long count);
// Whether an allocation has been refused since the last failAfter.
bool anyRefused();

}  // namespace failing_allocations
