/* Flash at 0x00010000, RAM at 0x20000000: .data runs in RAM and its initial
 * bytes are kept in flash right after the code; the image ends after them,
 * a multiple of 4 bytes from its start. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00010000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(reset_handler)
SECTIONS
{
  .text :
  {
    KEEP(*(.oad_header))
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > FLASH
  .data :
  {
    __data_start = .;
    *(.data*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT> FLASH
  __data_load = LOADADDR(.data);
  __image_end = LOADADDR(.data) + SIZEOF(.data);
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
}
