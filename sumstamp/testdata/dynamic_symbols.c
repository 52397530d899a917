/* A shared object: exported functions and data in the dynamic symbol table
   under a version of its own, an older version of one function kept beside
   it, references to a versioned and to an unversioned function of other
   libraries, and a CRC region over its constants. */
extern int host_log(const char *text);
extern int plain_log(int value);

__attribute__((section(".rodata.crc"))) const unsigned char calibration[16] = {1, 2, 3, 4, 5, 6, 7, 8,
                                                                               9, 10, 11, 12, 13, 14, 15, 16};
int counter = 3;
static int hidden_total;

int fw_step(int by) {
    hidden_total += by;
    return counter += by;
}

__asm__(".symver fw_step_old, fw_step@FW_0.9");
int fw_step_old(int by) { return counter -= by; }

int fw_report(void) { return host_log("report") + plain_log(hidden_total) + calibration[3]; }
