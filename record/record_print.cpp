/*
 * Prints record values through pexServices and pexData, so the entry glue must have set both
 * before either function runs.
 */
#include "record/record_print.h"

#include "host/pex.h"

void printFlagSet(FlagSet32 flags) {
    // Position 1 is the top bit, so A prints first.
    for (int p = 1; p <= 32; ++p) {
        if (flags.bits & flagMask(p))
            host_printf("\x06%c", flagAlphabet[p - 1]);
        else
            host_printf("\x07-");
    }
}

void printDate(PackedDate date) {
    if (pexData->hostConfig->dateOrder == 0)
        host_printf("%d/%d/%d", date.month, date.day, date.year);
    else
        host_printf("%d/%d/%d", date.day, date.month, date.year);
}
