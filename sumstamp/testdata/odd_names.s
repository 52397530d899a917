@ Symbol names the demangler refuses or that hold bytes a terminal would
@ act on.
    .globl "_Znot_a_name"
    .set "_Znot_a_name", 0x11
    .globl "__crc_section_tab	name"
    .set "__crc_section_tab	name", 0x22
    .globl "__crc_section_esc\033[31m"
    .set "__crc_section_esc\033[31m", 0x33
