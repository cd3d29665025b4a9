/* The security phase runs in place at the top of the flash. It has no writable data of its own:
 * what it keeps lives on the stack in temporary RAM. The 16-bit entry and the GDT sit in the last
 * page, right below the reset vector, inside the 64 KB segment that real mode reaches at reset. */
ENTRY(ResetVector)

/* At reset CS has base 0xFFFF0000, so the 16-bit code addresses its segment by offset. */
GdtDescriptorOffset = GdtDescriptor - 0xFFFF0000;
ResetJumpDisplacement = (ResetEntry16 - (ResetVector + 3)) & 0xFFFF;

/* Room for the code and the zstd decoder; the image builder places whatever size this gives. */
SEC_SIZE = 0x40000;
FLASH_TOP = 0x100000000;
REAL_MODE_BASE = FLASH_TOP - 0x1000;

SECTIONS {
  . = FLASH_TOP - SEC_SIZE;
  .text : {
    *(.text.entry32)
    *(.text .text.*)
    *(.rodata .rodata.* .rdata)
    /* Tables of addresses, written once by the static link. */
    *(.data.rel.ro .data.rel.ro.*)
    *(.got .got.plt .igot.plt)
  }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the security phase must not have writable data")
  ASSERT(. <= REAL_MODE_BASE, "the security phase's code has outgrown SEC_SIZE")
  . = REAL_MODE_BASE;
  .real_mode : {
    *(.reset16)
    *(.rodata16)
  }
  . = FLASH_TOP - 16;
  .reset_vector : { KEEP(*(.reset_vector)) }
  ASSERT(. == FLASH_TOP, "the reset vector must end at 4 GB")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.rel.*) *(.rela.*) }
}
