// The first instructions: from the reset vector in 16-bit real mode to flat 32-bit protected
// mode, and on x64 on to long mode with the low 4 GB identity-mapped, then into SecStart.
//
// Nothing here may write to flash: QEMU's flash takes any write as a command. The GDT therefore
// lies in flash with its accessed bits already set, and the page tables are built in RAM.

#define CODE32_SELECTOR 0x10
#define DATA_SELECTOR 0x18
#define CODE64_SELECTOR 0x38

#define CR0_PE 0x1
#define CR0_MP 0x2
#define CR0_EM 0x4
#define CR0_PG 0x80000000
#define CR4_PAE 0x20
#define CR4_OSFXSR 0x200
#define CR4_OSXMMEXCPT 0x400
#define MSR_EFER 0xC0000080
#define EFER_LME 0x100

// Temporary RAM: 64 KB, the stack at its top.
#define TEMPORARY_RAM_TOP 0x820000

// Page tables for the 4 GB identity map: one PML4, one PDPT and four directories of 2 MB pages.
#define PAGE_TABLES 0x800000
#define PML4 PAGE_TABLES
#define PDPT (PAGE_TABLES + 0x1000)
#define PAGE_DIRECTORIES (PAGE_TABLES + 0x2000)
#define PAGE_TABLE_BYTES 0x6000
#define PRESENT_WRITABLE 0x3
#define PRESENT_WRITABLE_LARGE 0x83


  .section .reset16, "ax"
  .code16
  .global ResetEntry16
ResetEntry16:
  cli
  cld
  // EAX holds the built-in self-test result at reset; it is not used.
  lgdtl %cs:GdtDescriptorOffset
  movl %cr0, %eax
  orl $CR0_PE, %eax
  movl %eax, %cr0
  ljmpl $CODE32_SELECTOR, $ProtectedModeEntry

  .section .text.entry32, "ax"
  .code32
ProtectedModeEntry:
  movw $DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
#if defined(__x86_64__)
  // Clear the tables, then point PML4[0] at the PDPT, the PDPT's four entries at the four page
  // directories, and fill those with 2 MB pages covering 0 to 4 GB.
  movl $PAGE_TABLES, %edi
  movl $(PAGE_TABLE_BYTES / 4), %ecx
  xorl %eax, %eax
  rep stosl
  movl $(PDPT + PRESENT_WRITABLE), PML4
  movl $(PAGE_DIRECTORIES + PRESENT_WRITABLE), %eax
  movl $PDPT, %edi
  movl $4, %ecx
1:
  movl %eax, (%edi)
  addl $0x1000, %eax
  addl $8, %edi
  loop 1b
  movl $PAGE_DIRECTORIES, %edi
  movl $PRESENT_WRITABLE_LARGE, %eax
  xorl %edx, %edx
  movl $2048, %ecx
2:
  movl %eax, (%edi)
  movl %edx, 4(%edi)
  addl $0x200000, %eax
  adcl $0, %edx
  addl $8, %edi
  loop 2b
  movl $PML4, %eax
  movl %eax, %cr3
  // Every 64-bit processor has SSE, and the libraries linked here use it: turn it on with PAE.
  movl %cr4, %eax
  orl $(CR4_PAE | CR4_OSFXSR | CR4_OSXMMEXCPT), %eax
  movl %eax, %cr4
  movl $MSR_EFER, %ecx
  rdmsr
  orl $EFER_LME, %eax
  wrmsr
  movl %cr0, %eax
  andl $~CR0_EM, %eax
  orl $(CR0_PG | CR0_MP), %eax
  movl %eax, %cr0
  ljmpl $CODE64_SELECTOR, $LongModeEntry

  .code64
LongModeEntry:
  movl $TEMPORARY_RAM_TOP, %esp
  xorl %ebp, %ebp
  call SecStart
3:
  hlt
  jmp 3b
#else
  movl $TEMPORARY_RAM_TOP, %esp
  xorl %ebp, %ebp
  call SecStart
3:
  hlt
  jmp 3b
#endif

  // The boot GDT: null, null, 32-bit code, data, null, 16-bit code and data, 64-bit code, null.
  .section .rodata16, "a"
  .balign 16
Gdt:
  .quad 0
  .quad 0
  .quad 0x00CF9B000000FFFF  // 0x10: flat 32-bit code, accessed
  .quad 0x00CF93000000FFFF  // 0x18: flat data, accessed
  .quad 0
  .quad 0x00009B000000FFFF  // 0x28: 16-bit code, accessed
  .quad 0x000093000000FFFF  // 0x30: 16-bit data, accessed
  .quad 0x00AF9B000000FFFF  // 0x38: 64-bit code, accessed
  .quad 0
GdtEnd:
  .global GdtDescriptor
GdtDescriptor:
  .word GdtEnd - Gdt - 1
  .long Gdt

  // The processor starts here, 16 bytes below 4 GB.
  .section .reset_vector, "ax"
  .code16
  .global ResetVector
ResetVector:
  // A near jump within the reset segment; the displacement wraps at 64 KB, as IP does.
  .byte 0xE9
  .word ResetJumpDisplacement
  .balign 16, 0xF4
