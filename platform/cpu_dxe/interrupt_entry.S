// The entry stubs of vectors 32 to 255, one per vector in slots of 16 bytes. Each pushes a zero
// where an exception's error code would be, and its vector, and joins the processor library's
// common entry, which saves the context and hands the vector on.
  .text
  .balign 16
  .globl ZeraInterruptStubs
ZeraInterruptStubs:
  vector = 32
  .rept 224
  .balign 16
#if defined(__x86_64__)
  pushq $0
  pushq $vector
#else
  pushl $0
  pushl $vector
#endif
  jmp ZeraExceptionCommonEntry
  vector = vector + 1
  .endr
  .balign 16
  .globl ZeraInterruptStubsEnd
ZeraInterruptStubsEnd:
