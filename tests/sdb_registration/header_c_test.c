/* A C host: the header compiles as C11 and the library links and answers. */
#include <stdio.h>
#include <string.h>

#include "sdbupdate.h"

int main(void) {
    OST_INT8 version[32];
    OST_BASECALLBACK_S table;
    OST_PRINT_LEVEL_E level = OST_PRINT_NONE;

    memset(&table, 0, sizeof(table));
    /* Must come before any registration, because the refusal is what is being checked. */
    if (MarvokGetLibVersion(version) != 0x20001) {
        fprintf(stderr, "version before registration did not give 0x20001\n");
        return 1;
    }
    /* The zeroed table lacks every callback; the memory group's code comes back because that group
       is checked first. */
    if (MarvokAdaptReg(&table) != 0x20020) {
        fprintf(stderr, "an empty table did not fail the memory group\n");
        return 1;
    }
    /* The print level can be set and read although the registration above was refused. */
    if (MarvokPrintControl(OST_PRINT_TRACE) != 0) {
        return 1;
    }
    MarvokGetPrintLevel(&level);
    if (level != OST_PRINT_TRACE) {
        fprintf(stderr, "print level not kept\n");
        return 1;
    }
    return 0;
}
