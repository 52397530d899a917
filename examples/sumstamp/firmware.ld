/* Memory map of the example: 128 KB flash at 0, 20 KB RAM at 0x20000000.
 * The symbols __crc_section_<name>_begin and _end give the first and the last
 * byte of a CRC region; the linker reserves the 4 bytes after each region for
 * its CRC (0xffffffff until sumstamp writes it). */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 128K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 20K
}
ENTRY(reset_handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .text :
  {
    __crc_section_image_begin = .;
    __crc_section_app_begin = .;
    KEEP(*(.isr_vector))
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
    __crc_section_app_end = . - 1;
    LONG(0xffffffff)
  } > FLASH

  .config :
  {
    __crc_section_config_begin = .;
    KEEP(*(.config))
    __crc_section_config_end = . - 1;
    LONG(0xffffffff)
    __crc_section_image_end = . - 1;
    LONG(0xffffffff)
  } > FLASH

  .data :
  {
    _sdata = .;
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT> FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM
}
