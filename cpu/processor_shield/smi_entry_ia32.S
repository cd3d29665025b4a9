// The code a processor runs when it enters SMM, as templates that start-up copies and patches:
// the SMI entry (one copy per processor at its SMBASE + 0x8000), the stub at the default entry
// 0x38000 and the relocation entry it jumps to, which move a processor's SMBASE, and the routine
// that a relocated processor runs after RSM to say that it is done. Each label ending in a
// field name marks four bytes (or six, for a GDT pointer) that start-up fills in.
//
// They lie in data: start-up writes into them before anything runs them.
  .data

// Before RSM: 32 harmless entries in the return-stack buffer, so that no return predicted from
// what ran in SMM sends the interrupted code's speculation there. Each call's target is a
// pause/lfence loop that only speculation reaches; the 128 bytes of return addresses go again.
.macro FILL_RETURN_STACK_BUFFER
  movl $16, %ecx
100:
  call 101f
102:
  pause
  lfence
  jmp 102b
101:
  call 103f
104:
  pause
  lfence
  jmp 104b
103:
  decl %ecx
  jnz 100b
  addl $128, %esp
.endm

// --- The SMI entry --------------------------------------------------------------------------
// Entered in the SMM start state: 16-bit code with CS based at SMBASE, EIP 0x8000, data
// segments based at 0 with 4 GB limits.
  .code16
  .globl ZeraSmiEntry
ZeraSmiEntry:
  lgdtl %cs:(0x8000 + ZeraSmiEntryGdtr - ZeraSmiEntry)
  movl %cr0, %eax
  // CD, NW, AM, WP, TS and EM off; PE, MP and NE on.
  andl $~((1 << 30) | (1 << 29) | (1 << 18) | (1 << 16) | (1 << 3) | (1 << 2)), %eax
  orl $((1 << 0) | (1 << 1) | (1 << 5)), %eax
  movl %eax, %cr0
  .byte 0x66, 0xEA
  .globl ZeraSmiEntryFlatTarget
ZeraSmiEntryFlatTarget:
  .long 0
  .word 0x08
  .code32
  .globl ZeraSmiEntryFlat
ZeraSmiEntryFlat:
  movw $0x20, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  .byte 0xBC
  .globl ZeraSmiEntryStackTop
ZeraSmiEntryStackTop:
  .long 0
  .byte 0x0F, 0x01, 0x1D  // lidt through an absolute address
  .globl ZeraSmiEntryIdtr
ZeraSmiEntryIdtr:
  .long 0
  .byte 0xB8
  .globl ZeraSmiEntryCr3
ZeraSmiEntryCr3:
  .long 0
  movl %eax, %cr3
  // CR4 from what CPUID offers: DE, PAE, MCE, OSFXSR and OSXMMEXCPT; nothing else.
  movl $1, %eax
  cpuid
  xorl %eax, %eax
  testl $(1 << 2), %edx
  jz 1f
  orl $(1 << 3), %eax
1:
  testl $(1 << 6), %edx
  jz 2f
  orl $(1 << 5), %eax
2:
  testl $(1 << 7), %edx
  jz 3f
  orl $(1 << 6), %eax
3:
  testl $(1 << 24), %edx
  jz 4f
  orl $(1 << 9), %eax
4:
  testl $(1 << 25), %edx
  jz 5f
  orl $(1 << 10), %eax
5:
  movl %eax, %cr4
  // The state of the x87 and SSE units belongs to the interrupted program; keep it aside.
  movl %edx, %esi
  andl $(1 << 24), %esi
  // The stack guard: the TSS at 0x40 of this processor's GDT.
  .byte 0xB8
  .globl ZeraSmiEntryGdtBase
ZeraSmiEntryGdtBase:
  .long 0
  movb $0x89, 0x45(%eax)
  movw $0x40, %ax
  ltr %ax
  // Execute-disable, when start-up found it. An XD-disable bit in IA32_MISC_ENABLE, where that
  // register is usable, is cleared for the SMI and set again before RSM (EDI remembers).
  xorl %edi, %edi
  .byte 0xB8
  .globl ZeraSmiEntryExecuteDisable
ZeraSmiEntryExecuteDisable:
  .long 0
  testl %eax, %eax
  jz 6f
  .byte 0xB8
  .globl ZeraSmiEntryMiscEnable
ZeraSmiEntryMiscEnable:
  .long 0
  testl %eax, %eax
  jz 11f
  movl $0x1A0, %ecx
  rdmsr
  testl $(1 << 2), %edx
  jz 11f
  andl $~(1 << 2), %edx
  wrmsr
  movl $1, %edi
11:
  movl $0xC0000080, %ecx
  rdmsr
  orl $(1 << 11), %eax
  wrmsr
6:
  // Paging, when start-up gave a page table; WP, NE, MP and PE in any case.
  movl %cr0, %eax
  orl $((1 << 16) | (1 << 5) | (1 << 1) | (1 << 0)), %eax
  movl %cr3, %edx
  testl %edx, %edx
  jz 7f
  orl $(1 << 31), %eax
7:
  movl %eax, %cr0
  jmp 8f
8:
  testl %esi, %esi
  jz 9f
  .byte 0x0F, 0xAE, 0x05  // fxsave to an absolute address
  .globl ZeraSmiEntryFxSave
ZeraSmiEntryFxSave:
  .long 0
9:
  // The slot number waits at the top of the stack.
  pushl (%esp)
  .byte 0xB8
  .globl ZeraSmiEntryHandler
ZeraSmiEntryHandler:
  .long 0
  call *%eax
  addl $4, %esp
  testl %esi, %esi
  jz 10f
  .byte 0x0F, 0xAE, 0x0D  // fxrstor from an absolute address
  .globl ZeraSmiEntryFxRestore
ZeraSmiEntryFxRestore:
  .long 0
10:
  testl %edi, %edi
  jz 12f
  movl $0x1A0, %ecx
  rdmsr
  orl $(1 << 2), %edx
  wrmsr
12:
  FILL_RETURN_STACK_BUFFER
  rsm
  .balign 4
  .globl ZeraSmiEntryGdtr
ZeraSmiEntryGdtr:
  .word 0
  .long 0
  .globl ZeraSmiEntryEnd
ZeraSmiEntryEnd:

// --- Relocation -----------------------------------------------------------------------------
// The 16 bytes at 0x38000: EBP = the relocation entry less the code segment's base 0x30000,
// then a near jump there.
  .code16
  .balign 16
  .globl ZeraRelocationStub
ZeraRelocationStub:
  .byte 0x66, 0xBD
  .globl ZeraRelocationStubTarget
ZeraRelocationStubTarget:
  .long 0
  jmpl *%ebp
  .balign 16, 0x90
  .globl ZeraRelocationStubEnd
ZeraRelocationStubEnd:

// Still in the start state, at EBP from CS's base.
  .globl ZeraRelocationEntry
ZeraRelocationEntry:
  movl %cs:(ZeraRelocationCr3 - ZeraRelocationEntry)(%ebp), %eax
  movl %eax, %cr3
  lgdtl %cs:(ZeraRelocationGdtr - ZeraRelocationEntry)(%ebp)
  movl %cs:(ZeraRelocationCr4 - ZeraRelocationEntry)(%ebp), %eax
  movl %eax, %cr4
  movl $0x80000000, %eax
  cpuid
  cmpl $0x80000001, %eax
  jb 1f
  movl $0x80000001, %eax
  cpuid
  testl $(1 << 20), %edx
  jz 1f
  movl $0xC0000080, %ecx
  rdmsr
  orl $(1 << 11), %eax
  wrmsr
1:
  movl %cs:(ZeraRelocationCr0 - ZeraRelocationEntry)(%ebp), %eax
  movl %eax, %cr0
  .byte 0x66, 0xEA
  .globl ZeraRelocationFlatTarget
ZeraRelocationFlatTarget:
  .long 0
  .word 0x08
  .code32
  .globl ZeraRelocationFlat
ZeraRelocationFlat:
  movw $0x20, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  .byte 0xBC
  .globl ZeraRelocationStack
ZeraRelocationStack:
  .long 0
  .byte 0xB8
  .globl ZeraRelocationHandler
ZeraRelocationHandler:
  .long 0
  call *%eax
  FILL_RETURN_STACK_BUFFER
  rsm
  .balign 4
  .globl ZeraRelocationCr0
ZeraRelocationCr0:
  .long 0
  .globl ZeraRelocationCr3
ZeraRelocationCr3:
  .long 0
  .globl ZeraRelocationCr4
ZeraRelocationCr4:
  .long 0
  .globl ZeraRelocationGdtr
ZeraRelocationGdtr:
  .word 0
  .long 0
  .globl ZeraRelocationEntryEnd
ZeraRelocationEntryEnd:

// After RSM, outside SMM in flat 32-bit code: mark this processor rebased and go back to where
// the SMI found it. Both addresses are read before the mark, after which start-up may change
// them for the next processor.
  .globl ZeraRelocationDone
ZeraRelocationDone:
  .byte 0xBA  // movl $record, %edx
  .globl ZeraRelocationDoneRecord
ZeraRelocationDoneRecord:
  .long 0
  movl 0(%edx), %eax
  movl 4(%edx), %ecx
  movb $1, (%ecx)
  jmp *%eax

// The page-fault task: entered through the task gate of vector 14 on the processor's own fault
// stack, with the error code pushed. It never returns.
  .text
  .globl ZeraSmmFaultTask
ZeraSmmFaultTask:
  movl (%esp), %eax
  pushl %eax
  call ZeraSmmPageFault
1:
  hlt
  jmp 1b
