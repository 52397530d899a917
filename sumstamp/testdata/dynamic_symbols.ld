SECTIONS
{
  .rodata.crc : {
    __crc_section_cal_begin = .;
    KEEP(*(.rodata.crc))
    __crc_section_cal_end = . - 1;
    LONG(0xffffffff)
  }
}
INSERT AFTER .rodata;
