// The start-up code of the application processors in 64-bit builds. The BSP copies it to a
// 4 KB-aligned buffer below 1 MB with the AP_WAKE_EXCHANGE block right behind it (at EXCHANGE)
// and starts each AP there with a SIPI: real mode, then protected mode, then long mode with the
// BSP's page tables, a stack of its own, and a call of the C entry. Every piece is reached by
// offset from the buffer's start, so the code runs wherever it is copied. The BSP takes the
// sizes and entry offsets from the symbols below. It also holds the role exchange of SwitchBSP.
#if defined(__x86_64__)

// The exchange block's offsets (cpu/multicore/wake_exchange.h).
#define EXCHANGE 0x380
#define EX_LOCK 0
#define EX_STACK_START 8
#define EX_STACK_SIZE 16
#define EX_C_ENTRY 24
#define EX_GDTR 32
#define EX_IDTR 42
#define EX_LAST_INDEX 68
#define EX_DATA_SELECTOR 84
#define EX_EXECUTE_DISABLE 92
#define EX_CR3 100
#define EX_PHASE 108
#define EX_CPU_INFO 116
#define EX_EXECUTING 124
#define EX_CORE_DATA 132
#define EX_PROTECTED_ENTRY 148
#define EX_LONG_ENTRY 154
#define EX_LA57 160
#define EX_SEV_ES 161
#define EX_GHCB_AREA 162
#define EX_MAX_PROCESSORS 170

#define CORE_CPU_COUNT 8
#define INFO_SIZE 20
#define INFO_STACK_TOP 12
#define PHASE_FIRST_ENUMERATION 1

#define MSR_EFER 0xC0000080
#define EFER_LME 0x100
#define EFER_NXE 0x800
#define MSR_GHCB 0xC0010130
#define CR0_PE_MP 0x3
#define CR0_PG 0x80000000
#define CR4_PAE 0x20
#define CR4_LA57 0x1000
#define RESET_HOLD_GDTR 32
#define RESET_HOLD_CODE32 0x08
#define RESET_HOLD_CODE16 0x10
#define RESET_HOLD_DATA 0x18
#define GHCB_CPUID_REQUEST 0x004
#define GHCB_REGISTER_EBX (1 << 30)
#define GHCB_REGISTER_EDX (3 << 30)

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
  shll $4, %esi                // the buffer's linear address, kept in ESI throughout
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
  movl $MSR_EFER, %ecx
  rdmsr
  orl $EFER_LME, %eax
  cmpb $0, (EXCHANGE + EX_EXECUTE_DISABLE)(%esi)
  je 1f
  orl $EFER_NXE, %eax
1:
  wrmsr
  movl %cr4, %eax
  orl $CR4_PAE, %eax
  cmpb $0, (EXCHANGE + EX_LA57)(%esi)
  je 2f
  orl $CR4_LA57, %eax
2:
  movl %eax, %cr4
  movl (EXCHANGE + EX_CR3)(%esi), %eax
  movl %eax, %cr3
  movl %cr0, %eax
  orl $CR0_PG, %eax
  movl %eax, %cr0
  ljmpl *(EXCHANGE + EX_LONG_ENTRY)(%esi)

  .code64
  .globl ZeraApLongEntry
ZeraApLongEntry:
  movl %esi, %esi
  leaq EXCHANGE(%rsi), %rdi
  lock incl EX_EXECUTING(%rdi)
  cmpl $PHASE_FIRST_ENUMERATION, EX_PHASE(%rdi)
  jne .Lfind_own_record

  // The first enumeration hands out indexes under the start-up lock.
.Ltake_lock:
  movb $0xFF, %al
  xchgb %al, EX_LOCK(%rdi)
  cmpb $0xFF, %al
  jne .Llocked
  pause
  jmp .Ltake_lock
.Llocked:
  movq EX_LAST_INDEX(%rdi), %rbx
  incq %rbx
  movq %rbx, EX_LAST_INDEX(%rdi)
  movb $0, EX_LOCK(%rdi)
  // A processor beyond the possible count would write past the records: it has no stack.
  cmpq EX_MAX_PROCESSORS(%rdi), %rbx
  jae .Lno_stack
  leaq 1(%rbx), %rax
  imulq EX_STACK_SIZE(%rdi), %rax
  addq EX_STACK_START(%rdi), %rax
  movq %rax, %rsp
  cmpb $0, EX_SEV_ES(%rdi)
  je .Lenter_c
  movq %rbx, %rax
  shlq $13, %rax               // two pages of GHCB area per processor
  addq EX_GHCB_AREA(%rdi), %rax
  movq %rax, %rdx
  shrq $32, %rdx
  movl $MSR_GHCB, %ecx
  wrmsr
  jmp .Lenter_c

  // Later wake-ups: the record whose initial APIC id is this processor's gives the index.
.Lfind_own_record:
  cmpb $0, EX_SEV_ES(%rdi)
  jne .Lsev_es_apic_id
  xorl %eax, %eax
  cpuid
  cmpl $0xB, %eax
  jb .Lleaf1
  movl $0xB, %eax
  xorl %ecx, %ecx
  cpuid
  testw %bx, %bx
  jz .Lleaf1
  movl %edx, %r8d
  jmp .Lsearch
.Lleaf1:
  movl $1, %eax
  cpuid
  shrl $24, %ebx
  movl %ebx, %r8d
  jmp .Lsearch

  // Under SEV-ES CPUID would raise #VC before there is a stack: ask the hypervisor through the
  // GHCB MSR protocol, and give the MSR its value back afterwards.
.Lsev_es_apic_id:
  movl $MSR_GHCB, %ecx
  rdmsr
  movl %eax, %r10d
  movl %edx, %r11d
  movl $(GHCB_CPUID_REQUEST | GHCB_REGISTER_EBX), %eax
  movl $1, %edx
  wrmsr
  .byte 0xF3, 0x0F, 0x01, 0xD9   // VMGEXIT
  rdmsr
  shrl $24, %edx
  movl %edx, %r8d
  movl %r10d, %eax
  movl %r11d, %edx
  wrmsr

.Lsearch:
  movq EX_CORE_DATA(%rdi), %r9
  movl CORE_CPU_COUNT(%r9), %ecx
  movq EX_CPU_INFO(%rdi), %r10
  xorl %ebx, %ebx
.Lnext_record:
  cmpl %ecx, %ebx
  jae .Lno_stack
  imull $INFO_SIZE, %ebx, %eax
  cmpl %r8d, (%r10, %rax)
  je .Lfound
  incl %ebx
  jmp .Lnext_record
.Lfound:
  movq INFO_STACK_TOP(%r10, %rax), %rsp

.Lenter_c:
  pushq %rbp                   // the BIST, at the stack top - 8
  subq $8, %rsp
  clts
  fninit
  movl %ebx, %esi
  movq EX_C_ENTRY(%rdi), %rax
  callq *%rax
.Lhalt:
  cli
  hlt
  jmp .Lhalt

  // Not counted, and no stack: out of the start-up code, and halted for good.
.Lno_stack:
  lock decl EX_EXECUTING(%rdi)
  jmp .Lhalt

  // Back to real mode for the SEV-ES reset hold: ZeraApSevEsExit(reset-hold GDT, buffer, stack).
  // Compatibility mode through its 32-bit code segment, paging and long mode off, then its 16-bit
  // code segment, based at the buffer (this code lies far above 64 KB), protection off, and the
  // start of this code again. The start-up code loads the exchange block's GDT once more.
  .globl ZeraApSevEsExit
ZeraApSevEsExit:
  cli
  movq %rdx, %rsp
  lgdt RESET_HOLD_GDTR(%rdi)
  leaq (.Lcompatibility - ZeraApStartup)(%rsi), %rax
  pushq $RESET_HOLD_CODE32
  pushq %rax
  lretq
  .code32
.Lcompatibility:
  movw $RESET_HOLD_DATA, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  movl %cr0, %eax
  andl $~CR0_PG, %eax
  movl %eax, %cr0
  movl $MSR_EFER, %ecx
  rdmsr
  andl $~EFER_LME, %eax
  wrmsr
  ljmpl $RESET_HOLD_CODE16, $(.Lprotected16 - ZeraApStartup)
  .code16
.Lprotected16:
  movl %cr0, %eax
  andl $~CR0_PE_MP, %eax
  movl %eax, %cr0
  movl %esi, %eax
  shrl $4, %eax
  pushw %ax
  pushw $0
  lretw
  .code64

  // The exchange block follows the code in the buffer; .org fails if the code runs into it.
  .org EXCHANGE, 0xCC
  .globl ZeraApStartupEnd
ZeraApStartupEnd:

  // ZeraExchangeRole(own, other): hands this processor's place to the other one and takes the
  // other's, each saving its registers on its own stack.
  .text
  .globl ZeraExchangeRole
ZeraExchangeRole:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %cr0, %rax
  pushq %rax
  movq %cr4, %rax
  pushq %rax
  pushfq
  sgdt 16(%rdi)
  sidt 26(%rdi)
  movq %rsp, 8(%rdi)
  movb $1, (%rdi)
1:
  pause
  cmpb $1, (%rsi)
  jne 1b
  lgdt 16(%rsi)
  lidt 26(%rsi)
  movq 8(%rsi), %rsp
  movb $2, (%rsi)
2:
  pause
  cmpb $2, (%rdi)
  jne 2b
  popfq
  popq %rax
  movq %rax, %cr4
  popq %rax
  movq %rax, %cr0
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  retq

#endif
