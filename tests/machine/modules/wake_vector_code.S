// What the wake probe leaves at the FACS's 64-bit-field waking vector: 32-bit code that says on
// the serial port whether it runs with paging off, as ACPI asks of a wake without the 64-bit
// flags, and then stops. Position-independent: the probe copies it to a page of its own.
  .text
  .code32
  .globl ZeraTestWakeCode
ZeraTestWakeCode:
  cli
  call 1f
1:
  pop %esi
  add $(paging_off - 1b), %esi
  mov %cr0, %eax
  test $0x80000000, %eax
  jz 2f
  add $(paging_on - paging_off), %esi
2:
  movzbl (%esi), %ecx
  test %ecx, %ecx
  jz 4f
3:
  mov $0x3FD, %edx
  in %dx, %al
  test $0x20, %al
  jz 3b
  mov $0x3F8, %edx
  mov %ecx, %eax
  out %al, %dx
  inc %esi
  jmp 2b
4:
  hlt
  jmp 4b
paging_off:
  .asciz "Zera test: woke at the wide vector with paging off\n"
paging_on:
  .asciz "Zera test: woke at the wide vector with paging on\n"
  .globl ZeraTestWakeCodeEnd
ZeraTestWakeCodeEnd:
#if defined(__x86_64__)
  .code64
#endif

  .section .note.GNU-stack, "", @progbits
