// The C library functions that libcrypto really calls in firmware: its heap, strings and
// character classes, the sort, one-thread POSIX threads, the environment and the clock. They
// follow the C and POSIX definitions, for one thread. No C library header is included here, so
// that each definition is the one the library was built against and nothing else.
#include "base/crypto/c_runtime.h"

#include <cstddef>
#include <cstdint>

#include "base/crypto/crypto_heap.h"
#include "base/crypto/library_scope.h"
#include "base/crypto/timer_entropy.h"
#include "base/sort.h"

// NOLINTBEGIN(readability-identifier-naming): the C library's names, fixed by its standard
extern "C" {
void* memcpy(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* first, const void* second, size_t count);
size_t strlen(const char* text);
}
// NOLINTEND(readability-identifier-naming)

namespace {

constexpr bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(int c) { return c >= 'a' && c <= 'z'; }

// The digit value of `c` in bases up to 36, or 36 when it is none.
int DigitValue(int c) {
  if (IsDigit(c)) return c - '0';
  if (IsUpper(c)) return c - 'A' + 10;
  if (IsLower(c)) return c - 'a' + 10;
  return 36;
}

// strtoul's conversion, also for strtol: the magnitude, whether it overflowed, and where it ends.
unsigned long ParseUnsigned(const char* text, char** end, int base, bool* negative,
                            bool* overflow) {
  const char* at = text;
  while (IsSpace(*at)) ++at;
  *negative = false;
  if (*at == '+' || *at == '-') *negative = *at++ == '-';
  if ((base == 0 || base == 16) && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
      DigitValue(at[2]) < 16) {
    at += 2;
    base = 16;
  } else if (base == 0) {
    base = at[0] == '0' ? 8 : 10;
  }
  unsigned long value = 0;
  *overflow = false;
  const char* digits = at;
  for (; base >= 2 && base <= 36 && DigitValue(*at) < base; ++at) {
    if (__builtin_mul_overflow(value, static_cast<unsigned long>(base), &value) ||
        __builtin_add_overflow(value, static_cast<unsigned long>(DigitValue(*at)), &value)) {
      *overflow = true;
    }
  }
  if (end != nullptr) *end = const_cast<char*>(at == digits ? text : at);
  return value;
}

// glibc's character-class bits as its tables hold them on a little-endian processor.
constexpr uint16_t ClassBit(int bit) {
  return static_cast<uint16_t>(bit < 8 ? (1u << bit) << 8 : (1u << bit) >> 8);
}
constexpr uint16_t kUpper = ClassBit(0), kLower = ClassBit(1), kAlpha = ClassBit(2),
                   kDigit = ClassBit(3), kXdigit = ClassBit(4), kSpace = ClassBit(5),
                   kPrint = ClassBit(6), kGraph = ClassBit(7), kBlank = ClassBit(8),
                   kCntrl = ClassBit(9), kPunct = ClassBit(10), kAlnum = ClassBit(11);

constexpr uint16_t ClassesOf(int c) {
  if (c < 0 || c > 0x7F) return 0;
  uint16_t classes = 0;
  if (IsUpper(c)) classes |= kUpper | kAlpha | kAlnum;
  if (IsLower(c)) classes |= kLower | kAlpha | kAlnum;
  if (IsDigit(c)) classes |= kDigit | kAlnum | kXdigit;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) classes |= kXdigit;
  if (IsSpace(c)) classes |= kSpace;
  if (c == ' ' || c == '\t') classes |= kBlank;
  if (c < 0x20 || c == 0x7F) classes |= kCntrl;
  if (c >= 0x20 && c < 0x7F) classes |= kPrint;
  if (c > 0x20 && c < 0x7F) classes |= kGraph;
  if (c > 0x20 && c < 0x7F && !IsUpper(c) && !IsLower(c) && !IsDigit(c)) classes |= kPunct;
  return classes;
}

// Indexed from -128 (a signed char) to 255, as glibc's are.
struct ClassTables {
  uint16_t classes[384];
  int32_t lower[384];
  constexpr ClassTables() : classes(), lower() {
    for (int c = -128; c < 256; ++c) {
      classes[c + 128] = ClassesOf(c);
      lower[c + 128] = IsUpper(c) ? c - 'A' + 'a' : c;
    }
  }
};
constexpr ClassTables kClassTables;
constinit const uint16_t* g_classes = kClassTables.classes + 128;
constinit const int32_t* g_lower = kClassTables.lower + 128;

constinit int g_errno = 0;

using CCompare = int (*)(const void*, const void*);
constinit CCompare g_sort_compare = nullptr;
INTN SortAdapter(const void* a, const void* b) { return g_sort_compare(a, b); }

// pthread_once_t's states: glibc's initial value is 0.
constexpr int kOnceRunning = 1, kOnceDone = 2;

constexpr unsigned kMaxKeys = 16;
struct Key {
  bool used;
  void* value;
};
constinit Key g_keys[kMaxKeys] = {};

constexpr char kCapabilityVariable[] = "OPENSSL_ia32cap";
// No vector or other optional instruction: SMM does not save their registers, and with every
// feature of the processor the library was seen to crash.
constexpr char kNoCapabilities[] = "0:0";

constexpr int kEinval = 22, kEagain = 11, kEio = 5, kEnosys = 38;
constexpr size_t kMaxEntropyRequest = 256;  // getentropy's limit

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the C library's names, fixed by its standard
extern "C" {

// The heap is the phase's pool, whose return to a lower task level turns interrupts on: they go
// off again before the library's code runs on (crypto::CallScope).
void* malloc(size_t size) {
  void* block = crypto::CryptoMalloc(size);
  crypto::InterruptsOffAgainInScope();
  return block;
}

void free(void* block) {
  crypto::CryptoFree(block);
  crypto::InterruptsOffAgainInScope();
}

void* realloc(void* block, size_t size) {
  void* grown = crypto::CryptoRealloc(block, size);
  crypto::InterruptsOffAgainInScope();
  return grown;
}

void* calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  void* block = malloc(total);
  if (block != nullptr) memset(block, 0, total);
  return block;
}

void* __memcpy_chk(void* destination, const void* source, size_t count, size_t room) {
  if (count > room) crypto::StopForLibrary("a copy past the end of its buffer");
  return memcpy(destination, source, count);
}

void* __memset_chk(void* destination, int value, size_t count, size_t room) {
  if (count > room) crypto::StopForLibrary("a fill past the end of its buffer");
  return memset(destination, value, count);
}

void* memchr(const void* memory, int value, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(memory);
  for (size_t at = 0; at < count; ++at) {
    if (bytes[at] == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(bytes + at);
  }
  return nullptr;
}

int strcmp(const char* a, const char* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
}

int strncmp(const char* a, const char* b, size_t count) {
  for (; count > 0; --count, ++a, ++b) {
    if (*a != *b || *a == 0) return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
  }
  return 0;
}

char* strchr(const char* text, int c) {
  for (;; ++text) {
    if (*text == static_cast<char>(c)) return const_cast<char*>(text);
    if (*text == 0) return nullptr;
  }
}

char* strrchr(const char* text, int c) {
  const char* found = nullptr;
  for (;; ++text) {
    if (*text == static_cast<char>(c)) found = text;
    if (*text == 0) return const_cast<char*>(found);
  }
}

char* strcpy(char* destination, const char* source) {
  memcpy(destination, source, strlen(source) + 1);
  return destination;
}

char* strncpy(char* destination, const char* source, size_t count) {
  size_t at = 0;
  for (; at < count && source[at] != 0; ++at) destination[at] = source[at];
  for (; at < count; ++at) destination[at] = 0;
  return destination;
}

char* strcat(char* destination, const char* source) {
  strcpy(destination + strlen(destination), source);
  return destination;
}

size_t strspn(const char* text, const char* accept) {
  size_t at = 0;
  while (text[at] != 0 && strchr(accept, text[at]) != nullptr) ++at;
  return at;
}

size_t strcspn(const char* text, const char* reject) {
  size_t at = 0;
  while (text[at] != 0 && strchr(reject, text[at]) == nullptr) ++at;
  return at;
}

char* strpbrk(const char* text, const char* accept) {
  text += strcspn(text, accept);
  return *text != 0 ? const_cast<char*>(text) : nullptr;
}

char* strstr(const char* text, const char* wanted) {
  const size_t length = strlen(wanted);
  for (; *text != 0; ++text) {
    if (memcmp(text, wanted, length) == 0) return const_cast<char*>(text);
  }
  return length == 0 ? const_cast<char*>(text) : nullptr;
}

char* strdup(const char* text) {
  const size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(crypto::CryptoMalloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

unsigned long strtoul(const char* text, char** end, int base) {
  bool negative = false, overflow = false;
  const unsigned long value = ParseUnsigned(text, end, base, &negative, &overflow);
  if (overflow) return ~0ul;
  return negative ? 0ul - value : value;
}

long strtol(const char* text, char** end, int base) {
  bool negative = false, overflow = false;
  const unsigned long value = ParseUnsigned(text, end, base, &negative, &overflow);
  constexpr unsigned long kMax = ~0ul >> 1;
  if (negative) {
    return overflow || value > kMax + 1 ? static_cast<long>(-kMax - 1)
                                        : static_cast<long>(0ul - value);
  }
  return overflow || value > kMax ? static_cast<long>(kMax) : static_cast<long>(value);
}

const uint16_t** __ctype_b_loc() { return &g_classes; }
const int32_t** __ctype_tolower_loc() { return &g_lower; }
int* __errno_location() { return &g_errno; }

void qsort(void* base, size_t count, size_t size, CCompare compare) {
  if (count < 2 || size == 0) return;
  void* scratch = malloc(size);
  if (scratch == nullptr) crypto::StopForLibrary("memory to sort with");
  const CCompare outer = g_sort_compare;  // a comparator that sorts again
  g_sort_compare = compare;
  QuickSortRange(base, count, size, SortAdapter, scratch);
  g_sort_compare = outer;
  free(scratch);
}

// One thread: a once-routine runs on the first call (a call from inside it returns at once),
// locks are free, and thread-specific values are plain slots.
int pthread_once(int* once, void (*routine)()) {
  if (*once == 0) {
    *once = kOnceRunning;
    routine();
    *once = kOnceDone;
  }
  return 0;
}

unsigned long pthread_self() { return 1; }
int pthread_rwlock_init(void*, const void*) { return 0; }
int pthread_rwlock_destroy(void*) { return 0; }
int pthread_rwlock_rdlock(void*) { return 0; }
int pthread_rwlock_wrlock(void*) { return 0; }
int pthread_rwlock_unlock(void*) { return 0; }

// Destructors would run at a thread's end, which never comes.
int pthread_key_create(unsigned* key, void (*)(void*)) {
  for (unsigned at = 0; at < kMaxKeys; ++at) {
    if (!g_keys[at].used) {
      g_keys[at] = {true, nullptr};
      *key = at;
      return 0;
    }
  }
  return kEagain;
}

int pthread_key_delete(unsigned key) {
  if (key >= kMaxKeys || !g_keys[key].used) return kEinval;
  g_keys[key] = {false, nullptr};
  return 0;
}

void* pthread_getspecific(unsigned key) {
  return key < kMaxKeys && g_keys[key].used ? g_keys[key].value : nullptr;
}

int pthread_setspecific(unsigned key, const void* value) {
  if (key >= kMaxKeys || !g_keys[key].used) return kEinval;
  g_keys[key].value = const_cast<void*>(value);
  return 0;
}

char* getenv(const char* name) {
  return strcmp(name, kCapabilityVariable) == 0 ? const_cast<char*>(kNoCapabilities) : nullptr;
}
char* secure_getenv(const char* name) { return getenv(name); }

// Firmware has no clock it may trust, and in SMM the real-time clock's index port belongs to the
// operating system: the time is 0, by every clock. Certificate times are not checked.
long time(long* out) {
  if (out != nullptr) *out = 0;
  return 0;
}

// struct timespec and struct timeval: both fields are as wide as a long in both builds.
struct TimeParts {
  long seconds;
  long fraction;
};

int clock_gettime(int, TimeParts* out) {
  if (out != nullptr) *out = {0, 0};
  return 0;
}

int gettimeofday(TimeParts* out, void*) {
  if (out != nullptr) *out = {0, 0};
  return 0;
}

// The library's own seeding asks here first: noise from the power-management timer once a module
// has named it (crypto::SeedFromTimer), else no entropy at all.
int getentropy(void* buffer, size_t length) {
  if (length > kMaxEntropyRequest) {
    g_errno = kEio;
    return -1;
  }
  const uint16_t port = crypto::TimerEntropyPort();
  if (port == 0) {
    g_errno = kEnosys;
    return -1;
  }
  crypto::GatherTimerNoise(port, {static_cast<uint8_t*>(buffer), length});
  return 0;
}

int getpid() { return 1; }

// Handlers registered for the program's end: firmware modules do not end that way.
int atexit(void (*)()) { return 0; }

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
