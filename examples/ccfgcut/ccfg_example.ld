/* 128 KiB of flash whose last 88 bytes hold the configuration block, and
 * 20 KiB of RAM. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x0001FFA8
    CCFG  (r)  : ORIGIN = 0x0001FFA8, LENGTH = 88
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

ENTRY(reset_handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
    } > FLASH

    .ccfg :
    {
        KEEP(*(.ccfg))
    } > CCFG

    .bss (NOLOAD) :
    {
        *(.bss*)
        *(COMMON)
    } > SRAM

    __stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
}
