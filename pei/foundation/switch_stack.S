// FoundationSwitchStack(continuation, context, stack_top): calls continuation(context) on the
// stack that ends at stack_top, and never returns. In the compiler's own calling convention:
// System V on x64, cdecl on IA32.
  .text

#if defined(__x86_64__)

  .globl FoundationSwitchStack
  .type FoundationSwitchStack, @function
FoundationSwitchStack:
  mov %rdi, %rax         // continuation
  mov %rdx, %rsp
  and $-16, %rsp
  xor %ebp, %ebp
  mov %rsi, %rdi         // context
  call *%rax
1:
  hlt
  jmp 1b
  .size FoundationSwitchStack, . - FoundationSwitchStack

#else

  .globl FoundationSwitchStack
  .type FoundationSwitchStack, @function
FoundationSwitchStack:
  mov 4(%esp), %eax      // continuation
  mov 8(%esp), %ecx      // context
  mov 12(%esp), %esp
  and $-16, %esp
  xor %ebp, %ebp
  sub $12, %esp          // keeps the stack 16-byte aligned at the call
  push %ecx
  call *%eax
1:
  hlt
  jmp 1b
  .size FoundationSwitchStack, . - FoundationSwitchStack

#endif

  .section .note.GNU-stack, "", @progbits
