// Exception entry for 64-bit builds: one stub per vector, the common entry that builds an
// EFI_SYSTEM_CONTEXT_X64 on the stack and calls ZeraDispatchException(vector, context), and the
// after-stubs through which an old handler of a hook-after vector returns into ours.
#if defined(__x86_64__)

#define ERROR_CODE_VECTORS 0x20227D00

// Offsets in EFI_SYSTEM_CONTEXT_X64.
#define CX_DATA 0
#define CX_FX 8
#define CX_DR0 520
#define CX_DR1 528
#define CX_DR2 536
#define CX_DR3 544
#define CX_DR6 552
#define CX_DR7 560
#define CX_CR0 568
#define CX_CR1 576
#define CX_CR2 584
#define CX_CR3 592
#define CX_CR4 600
#define CX_CR8 608
#define CX_RFLAGS 616
#define CX_LDTR 624
#define CX_TR 632
#define CX_GDTR 640
#define CX_IDTR 656
#define CX_RIP 672
#define CX_GS 680
#define CX_FS 688
#define CX_ES 696
#define CX_DS 704
#define CX_CS 712
#define CX_SS 720
#define CX_RDI 728
#define CX_RSI 736
#define CX_RBP 744
#define CX_RSP 752
#define CX_RBX 760
#define CX_RDX 768
#define CX_RCX 776
#define CX_RAX 784
#define CX_R8 792
#define CX_SIZE 856

// The frame at the common entry, from %rbp after `push %rbp`.
#define FR_VECTOR 8
#define FR_ERROR 16
#define FR_RIP 24
#define FR_CS 32
#define FR_RFLAGS 40
#define FR_RSP 48
#define FR_SS 56

#define CR4_DE (1 << 3)
#define CR4_OSFXSR (1 << 9)

  .text
  .code64

// Vectors without an error code push a zero in its place, so every frame looks the same.
  .balign 16
  .globl ZeraExceptionStubs
ZeraExceptionStubs:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .balign 16
  .if (ERROR_CODE_VECTORS >> \vector) & 1
  .else
  pushq $0
  .endif
  pushq $\vector
  jmp CommonExceptionEntry
  .endr
  .balign 16
  .globl ZeraExceptionStubsEnd
ZeraExceptionStubsEnd:

// Reached by the IRETQ of an old handler: a made-up frame that the second pass replaces.
  .balign 32
  .globl ZeraExceptionAfterStubs
ZeraExceptionAfterStubs:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .balign 32
  pushq $0
  pushq $0
  pushq $0
  pushq $0
  pushq $0
  pushq $0
  pushq $\vector
  jmp CommonExceptionEntry
  .endr
  .balign 32
  .globl ZeraExceptionAfterStubsEnd
ZeraExceptionAfterStubsEnd:

  .macro RESTORE_GENERAL_REGISTERS
  mov CX_RAX(%rsp), %rax
  mov CX_RBX(%rsp), %rbx
  mov CX_RCX(%rsp), %rcx
  mov CX_RDX(%rsp), %rdx
  mov CX_RSI(%rsp), %rsi
  mov CX_RDI(%rsp), %rdi
  mov CX_R8+0(%rsp), %r8
  mov CX_R8+8(%rsp), %r9
  mov CX_R8+16(%rsp), %r10
  mov CX_R8+24(%rsp), %r11
  mov CX_R8+32(%rsp), %r12
  mov CX_R8+40(%rsp), %r13
  mov CX_R8+48(%rsp), %r14
  mov CX_R8+56(%rsp), %r15
  mov %rbp, %rsp
  pop %rbp
  .endm

// Also the entry of the interrupt stubs of later phases, whose frames look the same.
  .globl ZeraExceptionCommonEntry
ZeraExceptionCommonEntry:
CommonExceptionEntry:
  cld
  push %rbp
  mov %rsp, %rbp
  sub $CX_SIZE, %rsp
  and $-16, %rsp
  sub $8, %rsp                      // the FXSAVE area at offset 8 is 16-byte aligned
  mov %rax, CX_RAX(%rsp)
  mov %rbx, CX_RBX(%rsp)
  mov %rcx, CX_RCX(%rsp)
  mov %rdx, CX_RDX(%rsp)
  mov %rsi, CX_RSI(%rsp)
  mov %rdi, CX_RDI(%rsp)
  mov %r8, CX_R8+0(%rsp)
  mov %r9, CX_R8+8(%rsp)
  mov %r10, CX_R8+16(%rsp)
  mov %r11, CX_R8+24(%rsp)
  mov %r12, CX_R8+32(%rsp)
  mov %r13, CX_R8+40(%rsp)
  mov %r14, CX_R8+48(%rsp)
  mov %r15, CX_R8+56(%rsp)
  mov (%rbp), %rax
  mov %rax, CX_RBP(%rsp)
  mov FR_RSP(%rbp), %rax
  mov %rax, CX_RSP(%rsp)
  mov FR_RIP(%rbp), %rax
  mov %rax, CX_RIP(%rsp)
  mov FR_RFLAGS(%rbp), %rax
  mov %rax, CX_RFLAGS(%rsp)
  mov FR_CS(%rbp), %rax
  mov %rax, CX_CS(%rsp)
  mov FR_SS(%rbp), %rax
  mov %rax, CX_SS(%rsp)
  mov FR_ERROR(%rbp), %rax
  mov %rax, CX_DATA(%rsp)
  xor %eax, %eax
  mov %ds, %ax
  mov %rax, CX_DS(%rsp)
  mov %es, %ax
  mov %rax, CX_ES(%rsp)
  mov %fs, %ax
  mov %rax, CX_FS(%rsp)
  mov %gs, %ax
  mov %rax, CX_GS(%rsp)
  mov %cr0, %rax
  mov %rax, CX_CR0(%rsp)
  movq $0, CX_CR1(%rsp)
  mov %cr2, %rax
  mov %rax, CX_CR2(%rsp)
  mov %cr3, %rax
  mov %rax, CX_CR3(%rsp)
  mov %cr4, %rax
  or $(CR4_DE | CR4_OSFXSR), %rax
  mov %rax, %cr4
  mov %rax, CX_CR4(%rsp)
  mov %cr8, %rax
  mov %rax, CX_CR8(%rsp)
  mov %dr0, %rax
  mov %rax, CX_DR0(%rsp)
  mov %dr1, %rax
  mov %rax, CX_DR1(%rsp)
  mov %dr2, %rax
  mov %rax, CX_DR2(%rsp)
  mov %dr3, %rax
  mov %rax, CX_DR3(%rsp)
  mov %dr6, %rax
  mov %rax, CX_DR6(%rsp)
  mov %dr7, %rax
  mov %rax, CX_DR7(%rsp)
  // Descriptor tables as {base, limit}.
  sub $16, %rsp
  sgdt 6(%rsp)
  mov 8(%rsp), %rax
  mov %rax, CX_GDTR+16(%rsp)
  movzwq 6(%rsp), %rax
  mov %rax, CX_GDTR+24(%rsp)
  sidt 6(%rsp)
  mov 8(%rsp), %rax
  mov %rax, CX_IDTR+16(%rsp)
  movzwq 6(%rsp), %rax
  mov %rax, CX_IDTR+24(%rsp)
  add $16, %rsp
  xor %eax, %eax
  sldt %ax
  mov %rax, CX_LDTR(%rsp)
  str %ax
  mov %rax, CX_TR(%rsp)
  fxsave CX_FX(%rsp)

  mov FR_VECTOR(%rbp), %rdi
  mov %rsp, %rsi
  sub $8, %rsp
  call ZeraDispatchException
  add $8, %rsp

  fxrstor CX_FX(%rsp)
  mov CX_RIP(%rsp), %rcx
  mov %rcx, FR_RIP(%rbp)
  mov CX_CS(%rsp), %rcx
  mov %rcx, FR_CS(%rbp)
  mov CX_RFLAGS(%rsp), %rcx
  mov %rcx, FR_RFLAGS(%rbp)
  mov CX_RSP(%rsp), %rcx
  mov %rcx, FR_RSP(%rbp)
  mov CX_SS(%rsp), %rcx
  mov %rcx, FR_SS(%rbp)
  mov CX_DATA(%rsp), %rcx
  mov %rcx, FR_ERROR(%rbp)
  test %rax, %rax
  jnz 1f
  RESTORE_GENERAL_REGISTERS
  add $16, %rsp                     // vector and error code
  iretq

  // Chaining to an old handler: it must see the frame exactly as the processor built it, with
  // the error code only where the processor pushes one. RET takes the handler's address from
  // the slot just below that frame.
1:
  mov FR_VECTOR(%rbp), %rcx
  mov $ERROR_CODE_VECTORS, %edx
  bt %ecx, %edx
  jnc 2f
  mov %rax, FR_VECTOR(%rbp)
  RESTORE_GENERAL_REGISTERS
  ret
2:
  mov %rax, FR_ERROR(%rbp)
  RESTORE_GENERAL_REGISTERS
  lea 8(%rsp), %rsp
  ret

#endif
