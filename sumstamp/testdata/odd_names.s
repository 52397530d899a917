@ Symbol names the demangler refuses, names it reads as types, and names
@ that hold bytes a terminal would act on.
    .globl "_Znot_a_name"
    .set "_Znot_a_name", 0x11
    .globl i
    .set i, 0x12
    .globl v
    .set v, 0x13
    .globl Ss
    .set Ss, 0x14
    .globl PFvvE
    .set PFvvE, 0x15
    .globl "__crc_section_tab	name"
    .set "__crc_section_tab	name", 0x22
    .globl "__crc_section_esc\033[31m"
    .set "__crc_section_esc\033[31m", 0x33
