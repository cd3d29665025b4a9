// The first exception vectors: 32 stubs, 16 bytes apart, that push their vector number and go to
// SecExceptionHandler with the interrupted frame. They serve until the early phase installs its
// own handlers, and they never return.
  .section .text.exceptions, "ax"

#if defined(__x86_64__)
  .code64
#else
  .code32
#endif

  .balign 16
  .globl SecExceptionStubs
SecExceptionStubs:
  .irp vector, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, \
    23, 24, 25, 26, 27, 28, 29, 30, 31
  .balign 16, 0xCC
  push $\vector
  jmp ExceptionCommon
  .endr

  .balign 16, 0xCC
ExceptionCommon:
#if defined(__x86_64__)
  mov (%rsp), %rdi         // the vector
  lea 8(%rsp), %rsi        // the frame the processor pushed
  and $-16, %rsp
  call SecExceptionHandler
#else
  mov (%esp), %eax
  lea 4(%esp), %ecx
  and $-16, %esp
  sub $8, %esp
  push %ecx
  push %eax
  call SecExceptionHandler
#endif
1:
  cli
  hlt
  jmp 1b

  .section .note.GNU-stack, "", @progbits
