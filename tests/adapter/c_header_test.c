/* The adapter's public header compiles as C and links against the library. */
#include <stdio.h>

#include "sdbadapter.h"

int main(void) {
    OST_BASECALLBACK_S table;
    void *const *slots = (void *const *)&table;
    size_t i;
    Product_TevCbbBuildTable(&table);
    for (i = 0; i < sizeof(table) / sizeof(void *); ++i) {
        if (slots[i] == NULL) {
            fprintf(stderr, "member %zu is null\n", i + 1);
            return 1;
        }
    }
    if (g_TEVCBBPrintLevel != OST_PRINT_ALL || g_szBlockStoreFileName[0] != '/') {
        fprintf(stderr, "settings start wrong\n");
        return 1;
    }
    return Product_TevCbbInit() == 0 ? 0 : 1;
}
