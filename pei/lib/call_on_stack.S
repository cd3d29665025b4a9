// PeiCallOnStack(function, first, second, stack_top): calls function(first, second) on the stack
// that ends at stack_top and never returns. Called in the compiler's convention (System V on x64,
// cdecl on IA32); the function is an EFIAPI one (Microsoft's convention on x64).
  .text

#if defined(__x86_64__)

  .globl PeiCallOnStack
  .type PeiCallOnStack, @function
PeiCallOnStack:
  mov %rdi, %rax
  mov %rcx, %rsp
  and $-16, %rsp
  xor %ebp, %ebp
  mov %rsi, %rcx
  sub $32, %rsp          // the callee's home area for its four register arguments
  call *%rax
1:
  hlt
  jmp 1b
  .size PeiCallOnStack, . - PeiCallOnStack

#else

  .globl PeiCallOnStack
  .type PeiCallOnStack, @function
PeiCallOnStack:
  mov 4(%esp), %eax      // function
  mov 12(%esp), %ecx     // first, low half
  mov 20(%esp), %edx     // second, low half
  mov 28(%esp), %esp     // stack top, low half
  and $-16, %esp
  xor %ebp, %ebp
  sub $16, %esp
  movl $0, 4(%esp)
  mov %ecx, (%esp)
  movl $0, 12(%esp)
  mov %edx, 8(%esp)
  call *%eax
1:
  hlt
  jmp 1b
  .size PeiCallOnStack, . - PeiCallOnStack

#endif

  .section .note.GNU-stack, "", @progbits
