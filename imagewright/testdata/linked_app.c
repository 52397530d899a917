// An application linked for flash at 0x10000 whose .data runs in RAM and is
// loaded from flash right after the code (linked_app.ld): its OAD header
// names the image's end from the linker's __image_end. The tests build it with
// arm-none-eabi-gcc and feed imagewright the ELF and objcopy's HEX of it.
#include <stdint.h>

extern const char __image_end[];
extern uint32_t __data_start[], __data_end[];
extern const uint32_t __data_load[];

volatile uint32_t counter = 0x12345678u;
uint32_t table[3] = {0xA1A2A3A4u, 0xB1B2B3B4u, 0xC1C2C3C4u};

struct oad_image_header {
    char imgID[8];
    uint32_t crc32;
    uint8_t bimVer, metaVer;
    uint16_t techType;
    uint8_t imgCpStat, crcStat, imgType, imgNo;
    uint32_t imgVld, len, prgEntry, softVer, imgEndAddr;
    uint16_t hdrLen, rfu;
};

__attribute__((section(".oad_header"), used)) const struct {
    struct oad_image_header header;
    uint8_t imageSegment[12];
} oad = {
    {{'O', 'A', 'D', ' ', 'I', 'M', 'G', ' '},
     0xFFFFFFFFu,
     1,
     1,
     0xFE,
     0xFF,
     0xFF,
     1,
     0xFF,
     0xFFFFFFFFu,
     0xFFFFFFFFu,
     0,
     0x30303031u,
     (uint32_t)__image_end - 1,
     0x2C,
     0xFFFF},
    {1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00},
};

void reset_handler(void) {
    uint32_t* to = __data_start;
    const uint32_t* from = __data_load;
    while (to < __data_end) *to++ = *from++;
    for (;;) counter += table[counter % 3];
}
