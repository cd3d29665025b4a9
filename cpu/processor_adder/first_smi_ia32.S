// What a hot-added processor runs before the operating system starts it: the handler of its first
// SMI, copied to the default SMI entry 0x38000, which waits until the gate at 0x30000 names its
// APIC id, closes it again, moves its SMBASE to the one offered at 0x30008 and says so at
// 0x3000C; and the pen, copied into a page below 1 MB, in which the processor is started and which
// marks the last byte of that page and halts.
//
// Both run in 16-bit code: the handler in the SMM start state (CS based at 0x30000, data segments
// based at 0 with 4 GB limits), the pen in real mode after the start-up interrupt.
  .data

  .code16
  .globl ZeraHotAddFirstSmi
ZeraHotAddFirstSmi:
  // The APIC id: leaf 0xB's EDX where that leaf describes a topology, else CPUID.1 EBX[31:24].
  xorl %eax, %eax
  cpuid
  cmpl $0xB, %eax
  jb 1f
  movl $0xB, %eax
  xorl %ecx, %ecx
  cpuid
  testw %bx, %bx
  jz 1f
  movl %edx, %edi
  jmp 2f
1:
  movl $1, %eax
  cpuid
  shrl $24, %ebx
  movl %ebx, %edi
2:
  movl $0x30000, %esi
  // The gate lets this processor through when it holds {APIC id, 0}; the same exchange closes it.
3:
  movl %edi, %eax
  xorl %edx, %edx
  movl $0xFFFFFFFF, %ebx
  movl %ebx, %ecx
  lock cmpxchg8b (%esi)
  jz 4f
  pause
  jmp 3b
4:
  movl 8(%esi), %eax
  // The save-state map: the 64-bit one has a non-zero low half in its revision word.
  cmpw $0, 0xFEFC(%esi)
  je 5f
  movl %eax, 0xFF00(%esi)
  jmp 6f
5:
  movl %eax, 0xFEF8(%esi)
6:
  movb $1, 12(%esi)
  rsm
  .globl ZeraHotAddFirstSmiEnd
ZeraHotAddFirstSmiEnd:

  .globl ZeraHotAddPen
ZeraHotAddPen:
  movw %cs, %ax
  movw %ax, %ds
  // An SMI that ends the halt comes back after it, and the flag is set again.
1:
  movb $1, 0xFFF
  cli
  hlt
  jmp 1b
  .globl ZeraHotAddPenEnd
ZeraHotAddPenEnd:
