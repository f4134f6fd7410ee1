/*
 * Outside ASan and TSan builds, replaces every form of the global operator new and delete with
 * versions that count each allocation in an atomic and forward to malloc and free.
 * AllocationsCounted reports whether that replacement is in effect, and Allocations reads the
 * running total, so a test can compare two readings taken around code that should not allocate.
 */
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kCounted = true;

void* Allocate(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, because malloc(0) may return null and the
  // throwing forms below would then report a failure for a legal request.
  return std::malloc(size != 0 ? size : 1);
}
#else
constexpr bool kCounted = false;
#endif

}  // namespace

namespace lumacap::test {

bool AllocationsCounted() { return kCounted; }
// A relaxed load is enough: the count orders no other memory and is only compared between
// readings.
std::uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace lumacap::test

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// Every new form above gets its memory from malloc, so each delete form, sized or not, hands the
// pointer to free and ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
