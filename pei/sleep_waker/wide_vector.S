// SleepWakerCallWideVector(vector, stack_top), x64 only: ACPI runs the FACS's 64-bit-field waking
// vector in 32-bit protected mode with paging off, so this leaves long mode through the module's
// 32-bit code segment and calls the vector with two null arguments on the given stack. Called in
// the System V convention with the module's GDT loaded; never returns.
#if defined(__x86_64__)
  .text

#define CODE32 0x10
#define DATA32 0x18
#define EFER 0xC0000080
#define EFER_LME 0x100
#define CR0_PG 0x80000000
#define CR4_PAE 0x20

  .globl SleepWakerCallWideVector
  .type SleepWakerCallWideVector, @function
SleepWakerCallWideVector:
  cli
  mov %edi, %edi
  mov %esi, %esp
  lea protected_mode(%rip), %rax
  pushq $CODE32
  push %rax
  lretq
  .code32
protected_mode:
  mov $DATA32, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov %ax, %fs
  mov %ax, %gs
  mov %cr0, %eax
  and $~CR0_PG, %eax
  mov %eax, %cr0
  mov $EFER, %ecx
  rdmsr
  and $~EFER_LME, %eax
  wrmsr
  mov %cr4, %eax
  and $~CR4_PAE, %eax
  mov %eax, %cr4
  pushl $0
  pushl $0
  call *%edi
1:
  hlt
  jmp 1b
  .code64
  .size SleepWakerCallWideVector, . - SleepWakerCallWideVector
#endif

  .section .note.GNU-stack, "", @progbits
