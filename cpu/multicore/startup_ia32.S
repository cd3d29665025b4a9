// The start-up code of the application processors in 32-bit builds: real mode, then flat
// protected mode, a stack of its own and a call of the C entry, which loads the BSP's control
// registers (and with them paging, when the BSP has it). The layout and the rules are those of
// startup_x64.S; the BSP copies the code with the exchange block behind it.
#if defined(__i386__)

#define EXCHANGE 0x380
#define EX_LOCK 0
#define EX_STACK_START 8
#define EX_STACK_SIZE 16
#define EX_C_ENTRY 24
#define EX_GDTR 32
#define EX_IDTR 42
#define EX_LAST_INDEX 68
#define EX_DATA_SELECTOR 84
#define EX_PHASE 108
#define EX_CPU_INFO 116
#define EX_EXECUTING 124
#define EX_CORE_DATA 132
#define EX_PROTECTED_ENTRY 148
#define EX_MAX_PROCESSORS 170

#define CORE_CPU_COUNT 8
#define INFO_SIZE 20
#define INFO_STACK_TOP 12
#define PHASE_FIRST_ENUMERATION 1
#define CR0_PE_MP 0x3

  .section .text.zera_ap_startup, "ax"
  .balign 16
  .globl ZeraApStartup
ZeraApStartup:
  .code16
  cli
  movl %eax, %ebp              // the BIST result
  movw %cs, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  xorw %ax, %ax
  movw %ax, %fs
  movw %ax, %gs
  movw %cs, %si
  movzwl %si, %esi
  shll $4, %esi
  lgdtl (EXCHANGE + EX_GDTR)
  lidtl (EXCHANGE + EX_IDTR)
  movl %cr0, %eax
  orl $CR0_PE_MP, %eax
  movl %eax, %cr0
  ljmpl *(EXCHANGE + EX_PROTECTED_ENTRY)

  .code32
  .globl ZeraApProtectedEntry
ZeraApProtectedEntry:
  // DS still holds its real-mode base, the buffer's start, so the selector is read through
  // the flat CS that the far jump loaded.
  movw %cs:(EXCHANGE + EX_DATA_SELECTOR)(%esi), %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  leal EXCHANGE(%esi), %edi
  lock incl EX_EXECUTING(%edi)
  cmpl $PHASE_FIRST_ENUMERATION, EX_PHASE(%edi)
  jne .Lfind_own_record

.Ltake_lock:
  movb $0xFF, %al
  xchgb %al, EX_LOCK(%edi)
  cmpb $0xFF, %al
  jne .Llocked
  pause
  jmp .Ltake_lock
.Llocked:
  movl EX_LAST_INDEX(%edi), %ebx
  incl %ebx
  movl %ebx, EX_LAST_INDEX(%edi)
  movb $0, EX_LOCK(%edi)
  // A processor beyond the possible count would write past the records: it has no stack.
  cmpl EX_MAX_PROCESSORS(%edi), %ebx
  jae .Lno_stack
  leal 1(%ebx), %eax
  imull EX_STACK_SIZE(%edi), %eax
  addl EX_STACK_START(%edi), %eax
  movl %eax, %esp
  jmp .Lenter_c

.Lfind_own_record:
  xorl %eax, %eax
  cpuid
  cmpl $0xB, %eax
  jb .Lleaf1
  movl $0xB, %eax
  xorl %ecx, %ecx
  cpuid
  testw %bx, %bx
  jz .Lleaf1
  jmp .Lsearch
.Lleaf1:
  movl $1, %eax
  cpuid
  shrl $24, %ebx
  movl %ebx, %edx
.Lsearch:
  // EDX: this processor's APIC id.
  movl EX_CORE_DATA(%edi), %ecx
  movl CORE_CPU_COUNT(%ecx), %ecx
  movl EX_CPU_INFO(%edi), %esi
  xorl %ebx, %ebx
.Lnext_record:
  cmpl %ecx, %ebx
  jae .Lno_stack
  imull $INFO_SIZE, %ebx, %eax
  cmpl %edx, (%esi, %eax)
  je .Lfound
  incl %ebx
  jmp .Lnext_record
.Lfound:
  movl INFO_STACK_TOP(%esi, %eax), %esp

.Lenter_c:
  subl $4, %esp
  pushl %ebp                   // the BIST, at the stack top - 8
  clts
  fninit
  pushl %ebx
  pushl %edi
  movl EX_C_ENTRY(%edi), %eax
  calll *%eax
.Lhalt:
  cli
  hlt
  jmp .Lhalt

.Lno_stack:
  lock decl EX_EXECUTING(%edi)
  jmp .Lhalt

  .org EXCHANGE, 0xCC
  .globl ZeraApStartupEnd
ZeraApStartupEnd:

  // ZeraExchangeRole(own, other), as in the 64-bit build.
  .text
  .globl ZeraExchangeRole
ZeraExchangeRole:
  movl 4(%esp), %ecx
  movl 8(%esp), %edx
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %cr0, %eax
  pushl %eax
  movl %cr4, %eax
  pushl %eax
  pushfl
  sgdt 16(%ecx)
  sidt 26(%ecx)
  movl %esp, 8(%ecx)
  movb $1, (%ecx)
1:
  pause
  cmpb $1, (%edx)
  jne 1b
  lgdt 16(%edx)
  lidt 26(%edx)
  movl 8(%edx), %esp
  movb $2, (%edx)
2:
  pause
  cmpb $2, (%ecx)
  jne 2b
  popfl
  popl %eax
  movl %eax, %cr4
  popl %eax
  movl %eax, %cr0
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  retl

#endif
