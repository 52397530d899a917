/* A firmware image in miniature: code in flash, initialised data that runs
 * in RAM and is loaded from flash (the linker script's > RAM AT> FLASH), and
 * zeroed data that takes no file bytes. Built by make_fixtures.sh. */
#include <stdint.h>

extern uint32_t _estack;
extern uint32_t __data_load, __data_start, __data_end, __bss_start, __bss_end;

void reset_handler(void);

__attribute__((section(".isr_vector"), used))
const void *const vector_table[2] = {&_estack, (const void *)reset_handler};

const char banner[] = "memmap fixture";
uint32_t counters[4] = {0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00};
uint8_t scratch[64];

void reset_handler(void) {
    const uint32_t *from = &__data_load;
    for (uint32_t *to = &__data_start; to < &__data_end;) *to++ = *from++;
    for (uint32_t *to = &__bss_start; to < &__bss_end;) *to++ = 0;
    for (;;) {
        counters[0] += (uint32_t)banner[0] + scratch[0];
    }
}
