// The release example's application: an OAD header with a boundary, a
// security segment to be signed and a contiguous image segment, and a little
// code that reaches into newlib's C library (memcpy, strlen, snprintf-free
// formatting) and into the sensor archive beside it.
#include <stdint.h>
#include <string.h>

#include "sensor.h"

struct oad_image {
    // fixed header, 44 bytes
    char imgID[8];
    uint32_t crc32;
    uint8_t bimVer, metaVer;
    uint16_t techType;
    uint8_t imgCpStat, crcStat, imgType, imgNo;
    uint32_t imgVld, len, prgEntry, softVer, imgEndAddr;
    uint16_t hdrLen, rfu2;
    // boundary segment, 24 bytes
    uint8_t boundaryType;
    uint16_t boundaryTech;
    uint8_t boundaryRfu;
    uint32_t boundaryLen, stackEntryAddr, tavroStackAddr, ramStartAddr, ramEndAddr;
    // security segment, 85 bytes: signing fills the time stamp, signer info
    // and signature
    uint8_t securityType;
    uint16_t securityTech;
    uint8_t securityRfu;
    uint32_t securityLen;
    uint8_t secVer;
    uint8_t signingFields[4 + 8 + 64];
    // contiguous image segment, its 12-byte header
    uint8_t imageType;
    uint16_t imageTech;
    uint8_t imageRfu;
    uint32_t imageLen, startAddr;
} __attribute__((packed));

// softVer as it lies in flash: "0102"; a build may give another.
#ifndef SOFT_VER
#define SOFT_VER 0x32303130
#endif

extern const char _imgEndAddr[];
void reset_handler(void);

__attribute__((section(".oad_header"), used)) const struct oad_image oad_image = {
    .imgID = {'O', 'A', 'D', ' ', 'I', 'M', 'G', ' '},
    .crc32 = 0xFFFFFFFF,
    .bimVer = 3,
    .metaVer = 1,
    .techType = 0xFE,
    .imgCpStat = 0xFF,
    .crcStat = 0xFF,
    .imgType = 1,
    .imgNo = 0xFF,
    .imgVld = 0xFFFFFFFF,
    .len = 0xFFFFFFFF,
    .prgEntry = (uint32_t)reset_handler,
    .softVer = SOFT_VER,
    .imgEndAddr = (uint32_t)_imgEndAddr,
    .hdrLen = 44,
    .rfu2 = 0xFFFF,
    .boundaryType = 0,
    .boundaryTech = 0xFFFE,
    .boundaryRfu = 0xFF,
    .boundaryLen = 24,
    .stackEntryAddr = 0x38001,
    .tavroStackAddr = 0x38000,
    .ramStartAddr = 0x20000000,
    .ramEndAddr = 0x20003FFF,
    .securityType = 3,
    .securityTech = 0xFFFE,
    .securityRfu = 0xFF,
    .securityLen = 85,
    .secVer = 1,
    .signingFields = {0},
    .imageType = 1,
    .imageTech = 0xFFFE,
    .imageRfu = 0xFF,
    .imageLen = 0xFFFFFFFF,
    .startAddr = 0,
};

static char greeting[32] = "sensor ready";
static char line[48];

extern char _data_start[], _data_end[], _data_load[], _bss_start[], _bss_end[];

void reset_handler(void) {
    memcpy(_data_start, _data_load, (size_t)(_data_end - _data_start));
    memset(_bss_start, 0, (size_t)(_bss_end - _bss_start));
    for (;;) {
        const int reading = sensor_read();
        size_t used = strlen(greeting);
        memcpy(line, greeting, used);
        line[used++] = ':';
        line[used++] = ' ';
        sensor_format(reading, line + used, sizeof line - used);
        sensor_report(line);
    }
}
