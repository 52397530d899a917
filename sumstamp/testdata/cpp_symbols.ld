/* A flash image of C++ code with one CRC region over code and constants. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(reset_handler)
SECTIONS
{
  .text :
  {
    __crc_section_code_begin = .;
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
    __crc_section_code_end = . - 1;
    LONG(0xffffffff)
  } > FLASH
  .data : { *(.data*) . = ALIGN(4); } > RAM AT > FLASH
  .bss : { *(.bss*) } > RAM
}
