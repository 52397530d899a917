/* Example Cortex-M application for the sumstamp demo. Its linker script
 * (firmware.ld) marks three CRC regions:
 *   __crc_section_app    the code and constant data,
 *   __crc_section_config the configuration table,
 *   __crc_section_image  the whole flash image, which holds the other two
 *                        regions and their CRC fields (nested regions).
 * Each CRC field is 4 bytes that the linker script reserves right after its
 * region; the firmware can check itself against them at start-up. */
#include <stdint.h>

extern uint32_t _estack;
extern const uint8_t __crc_section_app_begin[], __crc_section_app_end[];
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;

void reset_handler(void);

__attribute__((section(".isr_vector"), used))
const void *const vector_table[2] = {&_estack, (const void *)reset_handler};

struct config {
    uint32_t magic;
    uint16_t advertising_interval_ms;
    uint8_t tx_power_dbm;
    uint8_t channel_map;
    char device_name[16];
};

__attribute__((section(".config"), used))
const struct config device_config = {0x43464731u, 100, 0, 0x07, "sumstamp-demo"};

uint32_t boot_count = 1;
static uint32_t ticks;

/* The standard CRC-32, as sumstamp computes it. */
static uint32_t crc32(const uint8_t *data, uint32_t length) {
    uint32_t crc = 0xffffffffu;
    while (length--) {
        crc ^= *data++;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & -(crc & 1u));
    }
    return ~crc;
}

void reset_handler(void) {
    uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;

    const uint8_t *begin = __crc_section_app_begin;
    uint32_t length = (uint32_t)(__crc_section_app_end - begin) + 1;
    uint32_t stored;
    __builtin_memcpy(&stored, begin + length, sizeof stored);
    if (crc32(begin, length) != stored) {
        for (;;) {
        }
    }
    for (;;) ++ticks;
}
