/*
 * Holds the shared sample rate, 44100 Hz until it is set.
 */
#include "rate.h"

int rate = 44100;
