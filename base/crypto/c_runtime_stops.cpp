// What libcrypto names but must not need in firmware: files, sockets, processes, signals,
// dynamic loading, its asynchronous jobs and printing to a terminal. Reaching one means the
// library took a path that firmware does not support, so it stops the machine and says which.
#include "base/crypto/c_runtime.h"
#include "base/debug/serial_log.h"

namespace crypto {

void StopForLibrary(const char* what) {
  serial_log::Print("Zera: libcrypto needs %a, which firmware does not have; stopped\n", what);
  for (;;) asm volatile("cli; hlt");
}

}  // namespace crypto

#define ZERA_CRYPTO_STOP(name) \
  [[noreturn]] void name() { crypto::StopForLibrary(#name); }

// NOLINTBEGIN(readability-identifier-naming): the C library's names, fixed by its standard
extern "C" {

// The streams exist as names; every function that would write to one stops.
void* stdin = nullptr;
void* stderr = nullptr;

// Debian's builds check a canary in every function with an array on its stack.
[[noreturn]] void __stack_chk_fail() {
  serial_log::Write("Zera: stack smashed in libcrypto; stopped\n");
  for (;;) asm volatile("cli; hlt");
}
[[noreturn]] void __stack_chk_fail_local() { __stack_chk_fail(); }

[[noreturn]] void abort() {
  serial_log::Write("Zera: libcrypto aborted; stopped\n");
  for (;;) asm volatile("cli; hlt");
}

ZERA_CRYPTO_STOP(__fdelt_chk)
ZERA_CRYPTO_STOP(__fprintf_chk)
ZERA_CRYPTO_STOP(__isoc99_sscanf)
ZERA_CRYPTO_STOP(__vfprintf_chk)
ZERA_CRYPTO_STOP(__xpg_strerror_r)
ZERA_CRYPTO_STOP(_longjmp)
ZERA_CRYPTO_STOP(_setjmp)
ZERA_CRYPTO_STOP(accept)
ZERA_CRYPTO_STOP(bind)
ZERA_CRYPTO_STOP(close)
ZERA_CRYPTO_STOP(closedir)
ZERA_CRYPTO_STOP(connect)
ZERA_CRYPTO_STOP(dladdr)
ZERA_CRYPTO_STOP(dlclose)
ZERA_CRYPTO_STOP(dlerror)
ZERA_CRYPTO_STOP(dlopen)
ZERA_CRYPTO_STOP(dlsym)
ZERA_CRYPTO_STOP(fclose)
ZERA_CRYPTO_STOP(fcntl)
ZERA_CRYPTO_STOP(fcntl64)
ZERA_CRYPTO_STOP(feof)
ZERA_CRYPTO_STOP(ferror)
ZERA_CRYPTO_STOP(fflush)
ZERA_CRYPTO_STOP(fgets)
ZERA_CRYPTO_STOP(fileno)
ZERA_CRYPTO_STOP(fopen)
ZERA_CRYPTO_STOP(fopen64)
ZERA_CRYPTO_STOP(fputc)
ZERA_CRYPTO_STOP(fputs)
ZERA_CRYPTO_STOP(fread)
ZERA_CRYPTO_STOP(freeaddrinfo)
ZERA_CRYPTO_STOP(fseek)
ZERA_CRYPTO_STOP(fstat)
ZERA_CRYPTO_STOP(fstat64)
ZERA_CRYPTO_STOP(ftell)
ZERA_CRYPTO_STOP(fwrite)
ZERA_CRYPTO_STOP(gai_strerror)
ZERA_CRYPTO_STOP(getaddrinfo)
ZERA_CRYPTO_STOP(getcontext)
ZERA_CRYPTO_STOP(gethostbyname)
ZERA_CRYPTO_STOP(getnameinfo)
ZERA_CRYPTO_STOP(getsockname)
ZERA_CRYPTO_STOP(getsockopt)
ZERA_CRYPTO_STOP(gmtime_r)
ZERA_CRYPTO_STOP(ioctl)
ZERA_CRYPTO_STOP(listen)
ZERA_CRYPTO_STOP(madvise)
ZERA_CRYPTO_STOP(makecontext)
ZERA_CRYPTO_STOP(mlock)
ZERA_CRYPTO_STOP(mmap)
ZERA_CRYPTO_STOP(mmap64)
ZERA_CRYPTO_STOP(mprotect)
ZERA_CRYPTO_STOP(munmap)
ZERA_CRYPTO_STOP(open)
ZERA_CRYPTO_STOP(open64)
ZERA_CRYPTO_STOP(opendir)
ZERA_CRYPTO_STOP(perror)
ZERA_CRYPTO_STOP(read)
ZERA_CRYPTO_STOP(readdir)
ZERA_CRYPTO_STOP(readdir64)
ZERA_CRYPTO_STOP(recvmsg)
ZERA_CRYPTO_STOP(select)
ZERA_CRYPTO_STOP(sendmsg)
ZERA_CRYPTO_STOP(setcontext)
ZERA_CRYPTO_STOP(setsockopt)
ZERA_CRYPTO_STOP(shmat)
ZERA_CRYPTO_STOP(shmdt)
ZERA_CRYPTO_STOP(shmget)
ZERA_CRYPTO_STOP(shutdown)
ZERA_CRYPTO_STOP(sigaction)
ZERA_CRYPTO_STOP(signal)
ZERA_CRYPTO_STOP(sleep)
ZERA_CRYPTO_STOP(socket)
ZERA_CRYPTO_STOP(stat)
ZERA_CRYPTO_STOP(stat64)
ZERA_CRYPTO_STOP(strtok)
ZERA_CRYPTO_STOP(syscall)
ZERA_CRYPTO_STOP(sysconf)
ZERA_CRYPTO_STOP(tcgetattr)
ZERA_CRYPTO_STOP(tcsetattr)
ZERA_CRYPTO_STOP(uname)
ZERA_CRYPTO_STOP(usleep)
ZERA_CRYPTO_STOP(write)

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
