#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_allocations {
namespace {

std::atomic<long> allowed{-1};
std::atomic<bool> refused{false};

}  // namespace

void failAfter(long count) {
  refused = false;
  allowed = count;
}

bool anyRefused() { return refused; }

}  // namespace failing_allocations

void* operator new(std::size_t size) {
  using namespace failing_allocations;
  for (long left = allowed.load(); left >= 0;) {
    if (left == 0) {
      refused = true;
      throw std::bad_alloc();
    }
    if (allowed.compare_exchange_weak(left, left - 1)) break;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
