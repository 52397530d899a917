/* The release example's flash: the OAD header and its segments first, then
   the code and read-only data, the initial values of .data last; the image
   ends at _imgEndAddr, the address of its last byte. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x30000
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 0x4000
}
ENTRY(reset_handler)
SECTIONS
{
  .oad_header : { KEEP(*(.oad_header)) } > FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  .data : { _data_start = .; *(.data*) . = ALIGN(4); _data_end = .; } > RAM AT > FLASH
  _data_load = LOADADDR(.data);
  _imgEndAddr = LOADADDR(.data) + SIZEOF(.data) - 1;
  .bss (NOLOAD) : { _bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); _bss_end = .; } > RAM
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) }
}
