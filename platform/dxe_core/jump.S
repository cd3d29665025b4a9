// The set-jump and long-jump pair of jump.h, in the calling convention of the compiler's own
// code: System V on x64, cdecl on IA32.
  .text

#if defined(__x86_64__)

  .globl DxeSetJump
  .type DxeSetJump, @function
DxeSetJump:
  mov %rbx, 0(%rdi)
  mov %rbp, 8(%rdi)
  mov %r12, 16(%rdi)
  mov %r13, 24(%rdi)
  mov %r14, 32(%rdi)
  mov %r15, 40(%rdi)
  lea 8(%rsp), %rax      // the stack as the caller will see it after the return
  mov %rax, 48(%rdi)
  mov (%rsp), %rax       // the return address
  mov %rax, 56(%rdi)
  xor %eax, %eax
  ret
  .size DxeSetJump, . - DxeSetJump

  .globl DxeLongJump
  .type DxeLongJump, @function
DxeLongJump:
  mov 0(%rdi), %rbx
  mov 8(%rdi), %rbp
  mov 16(%rdi), %r12
  mov 24(%rdi), %r13
  mov 32(%rdi), %r14
  mov 40(%rdi), %r15
  mov 48(%rdi), %rsp
  mov %rsi, %rax
  jmp *56(%rdi)
  .size DxeLongJump, . - DxeLongJump

#else

  .globl DxeSetJump
  .type DxeSetJump, @function
DxeSetJump:
  mov 4(%esp), %ecx      // the buffer
  mov %ebx, 0(%ecx)
  mov %esi, 4(%ecx)
  mov %edi, 8(%ecx)
  mov %ebp, 12(%ecx)
  lea 4(%esp), %eax
  mov %eax, 16(%ecx)
  mov (%esp), %eax
  mov %eax, 20(%ecx)
  xor %eax, %eax
  ret
  .size DxeSetJump, . - DxeSetJump

  .globl DxeLongJump
  .type DxeLongJump, @function
DxeLongJump:
  mov 4(%esp), %ecx
  mov 8(%esp), %eax
  mov 0(%ecx), %ebx
  mov 4(%ecx), %esi
  mov 8(%ecx), %edi
  mov 12(%ecx), %ebp
  mov 16(%ecx), %esp
  jmp *20(%ecx)
  .size DxeLongJump, . - DxeLongJump

#endif

  .section .note.GNU-stack, "", @progbits
