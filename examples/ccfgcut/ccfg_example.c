/* A minimal ARM Cortex-M application with a customer configuration (CCFG)
 * block in its own ".ccfg" section at the top of flash, for splitting with
 * ccfgcut. It does nothing useful when run: the reset handler counts forever. */
#include <stdint.h>

extern uint32_t __stack_top;

void reset_handler(void);
static void default_handler(void) { for (;;) {} }

volatile uint32_t tick_count;

void reset_handler(void) {
    for (;;) tick_count++;
}

/* Initial stack pointer and the first exception vectors. */
__attribute__((section(".vectors"), used))
const void *const vector_table[] = {
    &__stack_top,
    (const void *)reset_handler,
    (const void *)default_handler, /* NMI */
    (const void *)default_handler, /* HardFault */
};

/* The configuration block: 22 words that a boot ROM would read at reset. */
__attribute__((section(".ccfg"), used))
const uint32_t ccfg[22] = {
    0x01800000, 0xFF820010, 0x0058FFFD, 0xF3BFFF3A,
    0x00FFFFFF, 0xFFFFFFFF, 0xFFFFFF00, 0xFFC5C5C5,
    0xFFC5C5C5, 0x00000000, 0x00000000, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xC5FFFFFF,
};
