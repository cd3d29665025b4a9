// What the compiler expects of a C and C++ runtime in firmware: the four memory routines it may
// call on its own, and the hooks of virtual destruction. Nothing here may be compiled into a call
// to itself, so each routine is made of string instructions.
#include <cstddef>
#include <cstdint>

// NOLINTBEGIN(readability-identifier-naming): the C library's names, fixed by its standard
extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  void* result = destination;
  // Whole words first: an emulated processor takes a string instruction one element at a time,
  // and a network frame passes through several copies.
  size_t words = count / sizeof(uintptr_t);
  size_t rest = count % sizeof(uintptr_t);
#if defined(__x86_64__)
  asm volatile("rep movsq" : "+D"(destination), "+S"(source), "+c"(words) : : "memory");
#else
  asm volatile("rep movsl" : "+D"(destination), "+S"(source), "+c"(words) : : "memory");
#endif
  asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(rest) : : "memory");
  return result;
}

void* memmove(void* destination, const void* source, size_t count) {
  auto* to = static_cast<uint8_t*>(destination);
  auto* from = static_cast<const uint8_t*>(source);
  if (to <= from || to >= from + count) return memcpy(destination, source, count);
  // Overlapping with the destination above the source: copy from the end down, the bytes past
  // the last whole word first and then the words (a sorted table that makes room for an entry
  // moves this way, and a byte a step made it one of the DXE core's busiest routines).
  size_t words = count / sizeof(uintptr_t);
  size_t rest = count % sizeof(uintptr_t);
  uintptr_t to_end = reinterpret_cast<uintptr_t>(to) + count - 1;
  uintptr_t from_end = reinterpret_cast<uintptr_t>(from) + count - 1;
  asm volatile("std; rep movsb; cld" : "+D"(to_end), "+S"(from_end), "+c"(rest) : : "memory");
  // Each string instruction stepped back past what it copied: now onto the last whole word.
  to_end -= sizeof(uintptr_t) - 1;
  from_end -= sizeof(uintptr_t) - 1;
#if defined(__x86_64__)
  asm volatile("std; rep movsq; cld" : "+D"(to_end), "+S"(from_end), "+c"(words) : : "memory");
#else
  asm volatile("std; rep movsl; cld" : "+D"(to_end), "+S"(from_end), "+c"(words) : : "memory");
#endif
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  void* result = destination;
  uintptr_t pattern = static_cast<uint8_t>(value);
  pattern *= ~uintptr_t{0} / 0xFF;  // the byte in every position
  size_t words = count / sizeof(uintptr_t);
  size_t rest = count % sizeof(uintptr_t);
#if defined(__x86_64__)
  asm volatile("rep stosq" : "+D"(destination), "+c"(words) : "a"(pattern) : "memory");
#else
  asm volatile("rep stosl" : "+D"(destination), "+c"(words) : "a"(pattern) : "memory");
#endif
  asm volatile("rep stosb" : "+D"(destination), "+c"(rest) : "a"(pattern) : "memory");
  return result;
}

int memcmp(const void* first, const void* second, size_t count) {
  auto* a = static_cast<const uint8_t*>(first);
  auto* b = static_cast<const uint8_t*>(second);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] - b[i];
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// A pure virtual call is a bug with no one to report to: stop the processor.
void __cxa_pure_virtual() {
  for (;;) asm volatile("cli; hlt");
}

}  // extern "C"
// NOLINTEND(readability-identifier-naming)

// The standard library's checked operations (string_view::substr, for one) report misuse through
// these. Firmware has no exceptions to throw: a checked misuse stops the processor.
// NOLINTBEGIN(readability-identifier-naming): the standard library's own names
namespace std {
[[noreturn]] static void Stop() {
  for (;;) asm volatile("cli; hlt");
}
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { Stop(); }
[[noreturn]] void __throw_out_of_range(const char*) { Stop(); }
[[noreturn]] void __throw_length_error(const char*) { Stop(); }
[[noreturn]] void __throw_logic_error(const char*) { Stop(); }
[[noreturn]] void __throw_invalid_argument(const char*) { Stop(); }
[[noreturn]] void __throw_bad_alloc() { Stop(); }
[[noreturn]] void __throw_bad_array_new_length() { Stop(); }
[[noreturn]] void __throw_bad_optional_access() { Stop(); }
[[noreturn]] void __throw_bad_function_call() { Stop(); }
}  // namespace std
// NOLINTEND(readability-identifier-naming)

// Objects are never allocated with new; these exist only because virtual destructors name them.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
