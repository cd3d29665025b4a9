// What an application processor runs on an S3 resume, from the start-up IPI on: the start-up code
// is a template that the restore routine copies to the start-up vector (a page below 1 MB) and
// follows with its exchange block; it takes the processor from real mode to flat 32-bit code on
// the GDT and IDT that the block names, gives it a stack of its own and calls the block's
// floating-point set-up and procedure. The far jump's target is filled in by the restore.

// The exchange block, from its start at offset 0x9F.
  .set kExchange, 0x9F
  .set kLock, kExchange + 0       // 0xFF while a processor takes its stack
  .set kStackStart, kExchange + 4
  .set kStackSize, kExchange + 8
  .set kProcedure, kExchange + 12
  .set kGdtr, kExchange + 16
  .set kIdtr, kExchange + 22
  .set kFloatingPoint, kExchange + 36

  .set kFlatCode, 0x10
  .set kFlatData, 0x08

  .text
  .code16
  .globl ZeraS3ApStart
ZeraS3ApStart:
  cli
  movw %cs, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movzwl %ax, %esi
  shll $4, %esi                 // the vector, for the flat code
  lgdtl %cs:(kGdtr)
  lidtl %cs:(kIdtr)
  movl %cr0, %eax
  orl $1, %eax
  movl %eax, %cr0
  .byte 0x66, 0xEA
  .globl ZeraS3ApFarJump
ZeraS3ApFarJump:
  .long 0
  .word kFlatCode

  .code32
  .globl ZeraS3ApFlat
ZeraS3ApFlat:
  movw $kFlatData, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
1:
  movl $0xFF, %eax
  xchgl %eax, kLock(%esi)
  cmpl $0xFF, %eax
  jne 2f
  pause
  jmp 1b
2:
  movl kStackStart(%esi), %eax
  addl kStackSize(%esi), %eax
  movl %eax, kStackStart(%esi)
  movl %eax, %esp
  movl $0, kLock(%esi)
  call *kFloatingPoint(%esi)
  call *kProcedure(%esi)
3:
  cli
  hlt
  jmp 3b
  .skip kExchange - (. - ZeraS3ApStart), 0xCC
  .globl ZeraS3ApExchange
ZeraS3ApExchange:

// FNINIT with the control word 0x027F and, where the processor has SSE, OSFXSR and MXCSR 0x1F80.
  .globl ZeraS3InitializeFloatingPoint
ZeraS3InitializeFloatingPoint:
  pushl %ebx
  fninit
  pushl $0x027F
  fldcw (%esp)
  movl $1, %eax
  cpuid
  testl $(1 << 25), %edx
  jz 4f
  movl %cr4, %eax
  orl $(1 << 9), %eax
  movl %eax, %cr4
  movl $0x1F80, (%esp)
  ldmxcsr (%esp)
4:
  addl $4, %esp
  popl %ebx
  ret
