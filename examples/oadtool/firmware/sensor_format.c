/*
 * Formats readings as decimal text and writes text byte by byte to a device register.
 */
#include <stdlib.h>
#include <string.h>

#include "sensor.h"

void sensor_format(int reading, char* out, size_t size) {
    char digits[12];
    int value = abs(reading);
    size_t count = 0;
    /* Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied backwards; zero still
       yields one digit. */
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    size_t used = 0;
    if (reading < 0 && used + 1 < size) out[used++] = '-';
    while (count > 0 && used + 1 < size) out[used++] = digits[--count];
    out[used] = '\0';
}

void sensor_report(const char* text) {
    static volatile char* const UART = (volatile char*)0x40002000;
    for (size_t i = 0, n = strlen(text); i < n; ++i) *UART = text[i];
}
