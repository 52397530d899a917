// The sensor archive (libsensor.a) of the release example.
#pragma once
#include <stddef.h>

int sensor_read(void);
void sensor_format(int reading, char* out, size_t size);
void sensor_report(const char* text);
