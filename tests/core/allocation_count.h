#pragma once
// How many times the program has asked operator new for memory. Counted by
// the core tests' own global operator new, which is left out of sanitizer
// builds (their allocators replace it); there Counted() is false.
#include <cstdint>

namespace lumacap::test {

bool AllocationsCounted();
std::uint64_t Allocations();

}  // namespace lumacap::test
