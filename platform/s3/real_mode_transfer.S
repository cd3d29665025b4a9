// S3RealModeTransfer(vector, 0): leaves the firmware's mode for real mode and jumps to the
// operating system's waking vector as CS = vector >> 4, IP = vector & 0xF, with interrupts off.
// The 16-bit code descriptor's base is set to the real-mode part of this routine, so that it
// runs wherever the routine lies below 4 GB; the final far jump is written with the vector.
// An EFIAPI function: the vector comes in ECX on x64 and on the stack on IA32.
  .text

#define CODE32 0x10
#define DATA32 0x18
#define CODE16 0x28
#define DATA16 0x30
#define CODE64 0x38
#define EFER 0xC0000080
#define EFER_LME 0x100
#define CR0_PG 0x80000000
#define CR0_PE 0x1
#define CR4_PAE 0x20
#if defined(__x86_64__)
#define BASE %rdx
#else
#define BASE %edx
#endif

  .globl S3RealModeTransfer
  .type S3RealModeTransfer, @function
S3RealModeTransfer:
  cli
#if defined(__x86_64__)
  .code64
  mov %ecx, %esi
  lea real_mode_entry(%rip), %rax
  lea transfer_gdt(%rip), %rdx
#else
  .code32
  mov 4(%esp), %esi
  call 1f
1:
  pop %ebx
  lea (real_mode_entry - 1b)(%ebx), %eax
  lea (transfer_gdt - 1b)(%ebx), %edx
#endif
  // The 16-bit code segment starts at real_mode_entry.
  mov %ax, CODE16 + 2(BASE)
  shr $16, %eax
  mov %al, CODE16 + 4(BASE)
  mov %ah, CODE16 + 7(BASE)
  // The far jump: offset, then segment.
  mov %esi, %eax
  and $0xF, %eax
  mov %ax, (real_mode_jump - transfer_gdt + 1)(BASE)
  mov %esi, %eax
  shr $4, %eax
  mov %ax, (real_mode_jump - transfer_gdt + 3)(BASE)
  mov BASE, (transfer_gdtr - transfer_gdt + 2)(BASE)
  lgdt (transfer_gdtr - transfer_gdt)(BASE)
#if defined(__x86_64__)
  // To compatibility mode, where paging and long mode can be turned off.
  lea protected_mode(%rip), %rax
  pushq $CODE32
  push %rax
  lretq
#endif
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
#if defined(__x86_64__)
  // A 32-bit processor may have no EFER; the 64-bit one must leave long mode.
  mov $EFER, %ecx
  rdmsr
  and $~EFER_LME, %eax
  wrmsr
#endif
  mov %cr4, %eax
  and $~CR4_PAE, %eax
  mov %eax, %cr4
  ljmp $CODE16, $0
  .code16
real_mode_entry:
  mov $DATA16, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov %ax, %fs
  mov %ax, %gs
  mov %cr0, %eax
  and $~CR0_PE, %eax
  mov %eax, %cr0
real_mode_jump:
  .byte 0xEA
  .word 0, 0
#if defined(__x86_64__)
  .code64
#else
  .code32
#endif
  .size S3RealModeTransfer, . - S3RealModeTransfer

  .p2align 3
transfer_gdt:
  .quad 0
  .quad 0
  .quad 0x00CF9A000000FFFF  // 32-bit flat code
  .quad 0x00CF92000000FFFF  // flat data
  .quad 0
  .quad 0x00009A000000FFFF  // 16-bit code, base set above
  .quad 0x000092000000FFFF  // 16-bit data
  .quad 0x00AF9A000000FFFF  // 64-bit code
  .quad 0
transfer_gdt_end:
transfer_gdtr:
  .word transfer_gdt_end - transfer_gdt - 1
  .quad 0

  .section .note.GNU-stack, "", @progbits
