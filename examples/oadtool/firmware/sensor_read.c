/*
 * Each call loads the reading afresh through a volatile device pointer.
 */
#include "sensor.h"

static volatile int* const SENSOR = (volatile int*)0x40001000;

int sensor_read(void) { return *SENSOR; }
