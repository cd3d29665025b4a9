// Exception entry for 32-bit builds: one stub per vector, the common entry that builds an
// EFI_SYSTEM_CONTEXT_IA32 on the stack and calls ZeraDispatchException(vector, context), and the
// after-stubs through which an old handler of a hook-after vector returns into ours.
#if defined(__i386__)

#define ERROR_CODE_VECTORS 0x20227D00

// Offsets in EFI_SYSTEM_CONTEXT_IA32.
#define CX_DATA 0
#define CX_FX 4
#define CX_DR0 516
#define CX_DR1 520
#define CX_DR2 524
#define CX_DR3 528
#define CX_DR6 532
#define CX_DR7 536
#define CX_CR0 540
#define CX_CR1 544
#define CX_CR2 548
#define CX_CR3 552
#define CX_CR4 556
#define CX_EFLAGS 560
#define CX_LDTR 564
#define CX_TR 568
#define CX_GDTR 572
#define CX_IDTR 580
#define CX_EIP 588
#define CX_GS 592
#define CX_FS 596
#define CX_ES 600
#define CX_DS 604
#define CX_CS 608
#define CX_SS 612
#define CX_EDI 616
#define CX_ESI 620
#define CX_EBP 624
#define CX_ESP 628
#define CX_EBX 632
#define CX_EDX 636
#define CX_ECX 640
#define CX_EAX 644
#define CX_SIZE 648

// The frame at the common entry, from %ebp after `push %ebp`; the interrupted stack follows it.
#define FR_VECTOR 4
#define FR_ERROR 8
#define FR_EIP 12
#define FR_CS 16
#define FR_EFLAGS 20
#define FR_END 24

#define CR4_DE (1 << 3)
#define CR4_OSFXSR (1 << 9)

  .text
  .code32

  .balign 16
  .globl ZeraExceptionStubs
ZeraExceptionStubs:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .balign 16
  .if (ERROR_CODE_VECTORS >> \vector) & 1
  .else
  pushl $0
  .endif
  pushl $\vector
  jmp CommonExceptionEntry
  .endr
  .balign 16
  .globl ZeraExceptionStubsEnd
ZeraExceptionStubsEnd:

// Reached by the IRET of an old handler: a made-up frame that the second pass replaces.
  .balign 16
  .globl ZeraExceptionAfterStubs
ZeraExceptionAfterStubs:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .balign 16
  pushl $0
  pushl $0
  pushl $0
  pushl $0
  pushl $\vector
  jmp CommonExceptionEntry
  .endr
  .balign 16
// Reached by the IRET of an old handler: a made-up frame that the second pass replaces.
  .balign 16
  .globl ZeraExceptionAfterStubsEnd
ZeraExceptionAfterStubsEnd:

  .macro RESTORE_GENERAL_REGISTERS
  mov CX_EAX(%esp), %eax
  mov CX_EBX(%esp), %ebx
  mov CX_ECX(%esp), %ecx
  mov CX_EDX(%esp), %edx
  mov CX_ESI(%esp), %esi
  mov CX_EDI(%esp), %edi
  mov %ebp, %esp
  pop %ebp
  .endm

// Also the entry of the interrupt stubs of later phases, whose frames look the same.
  .globl ZeraExceptionCommonEntry
ZeraExceptionCommonEntry:
CommonExceptionEntry:
  cld
  push %ebp
  mov %esp, %ebp
  sub $CX_SIZE, %esp
  and $-16, %esp
  sub $4, %esp                      // the FXSAVE area at offset 4 is 16-byte aligned
  mov %eax, CX_EAX(%esp)
  mov %ebx, CX_EBX(%esp)
  mov %ecx, CX_ECX(%esp)
  mov %edx, CX_EDX(%esp)
  mov %esi, CX_ESI(%esp)
  mov %edi, CX_EDI(%esp)
  mov (%ebp), %eax
  mov %eax, CX_EBP(%esp)
  lea FR_END(%ebp), %eax
  mov %eax, CX_ESP(%esp)
  mov FR_EIP(%ebp), %eax
  mov %eax, CX_EIP(%esp)
  mov FR_EFLAGS(%ebp), %eax
  mov %eax, CX_EFLAGS(%esp)
  mov FR_CS(%ebp), %eax
  mov %eax, CX_CS(%esp)
  mov FR_ERROR(%ebp), %eax
  mov %eax, CX_DATA(%esp)
  xor %eax, %eax
  mov %ss, %ax
  mov %eax, CX_SS(%esp)
  mov %ds, %ax
  mov %eax, CX_DS(%esp)
  mov %es, %ax
  mov %eax, CX_ES(%esp)
  mov %fs, %ax
  mov %eax, CX_FS(%esp)
  mov %gs, %ax
  mov %eax, CX_GS(%esp)
  mov %cr0, %eax
  mov %eax, CX_CR0(%esp)
  movl $0, CX_CR1(%esp)
  mov %cr2, %eax
  mov %eax, CX_CR2(%esp)
  mov %cr3, %eax
  mov %eax, CX_CR3(%esp)
  mov %cr4, %eax
  or $(CR4_DE | CR4_OSFXSR), %eax
  mov %eax, %cr4
  mov %eax, CX_CR4(%esp)
  mov %dr0, %eax
  mov %eax, CX_DR0(%esp)
  mov %dr1, %eax
  mov %eax, CX_DR1(%esp)
  mov %dr2, %eax
  mov %eax, CX_DR2(%esp)
  mov %dr3, %eax
  mov %eax, CX_DR3(%esp)
  mov %dr6, %eax
  mov %eax, CX_DR6(%esp)
  mov %dr7, %eax
  mov %eax, CX_DR7(%esp)
  // Descriptor tables as {base, limit}.
  sub $8, %esp
  sgdt 2(%esp)
  mov 4(%esp), %eax
  mov %eax, CX_GDTR+8(%esp)
  movzwl 2(%esp), %eax
  mov %eax, CX_GDTR+12(%esp)
  sidt 2(%esp)
  mov 4(%esp), %eax
  mov %eax, CX_IDTR+8(%esp)
  movzwl 2(%esp), %eax
  mov %eax, CX_IDTR+12(%esp)
  add $8, %esp
  xor %eax, %eax
  sldt %ax
  mov %eax, CX_LDTR(%esp)
  str %ax
  mov %eax, CX_TR(%esp)
  fxsave CX_FX(%esp)

  mov %esp, %eax
  sub $8, %esp
  push %eax
  pushl FR_VECTOR(%ebp)
  call ZeraDispatchException
  add $16, %esp

  fxrstor CX_FX(%esp)
  mov CX_EIP(%esp), %ecx
  mov %ecx, FR_EIP(%ebp)
  mov CX_CS(%esp), %ecx
  mov %ecx, FR_CS(%ebp)
  mov CX_EFLAGS(%esp), %ecx
  mov %ecx, FR_EFLAGS(%ebp)
  mov CX_DATA(%esp), %ecx
  mov %ecx, FR_ERROR(%ebp)
  test %eax, %eax
  jnz 1f
  RESTORE_GENERAL_REGISTERS
  add $8, %esp                      // vector and error code
  iret

  // Chaining to an old handler: it must see the frame exactly as the processor built it, with
  // the error code only where the processor pushes one.
1:
  mov FR_VECTOR(%ebp), %ecx
  mov $ERROR_CODE_VECTORS, %edx
  bt %ecx, %edx
  jnc 2f
  mov %eax, FR_VECTOR(%ebp)
  RESTORE_GENERAL_REGISTERS
  ret
2:
  mov %eax, FR_ERROR(%ebp)
  RESTORE_GENERAL_REGISTERS
  lea 4(%esp), %esp
  ret

#endif
