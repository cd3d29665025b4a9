// DxeLoaderEnterCore(entry, hob_list, stack_top): calls the DXE core's entry point, in the UEFI
// calling convention, with the HOB list on the stack that ends at stack_top; it never returns.
// Called in the compiler's own convention: System V on x64, cdecl on IA32.
  .text

#if defined(__x86_64__)

  .globl DxeLoaderEnterCore
  .type DxeLoaderEnterCore, @function
DxeLoaderEnterCore:
  mov %rdx, %rsp
  and $-16, %rsp
  xor %ebp, %ebp
  mov %rsi, %rcx         // the first argument of the Microsoft convention
  sub $32, %rsp          // its home space for four arguments
  call *%rdi
1:
  cli
  hlt
  jmp 1b
  .size DxeLoaderEnterCore, . - DxeLoaderEnterCore

#else

  .globl DxeLoaderEnterCore
  .type DxeLoaderEnterCore, @function
DxeLoaderEnterCore:
  mov 4(%esp), %eax      // entry
  mov 8(%esp), %ecx      // the HOB list
  mov 12(%esp), %esp
  and $-16, %esp
  xor %ebp, %ebp
  sub $12, %esp
  push %ecx
  call *%eax
1:
  cli
  hlt
  jmp 1b
  .size DxeLoaderEnterCore, . - DxeLoaderEnterCore

#endif

  .section .note.GNU-stack, "", @progbits
