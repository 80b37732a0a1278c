/* The public header is plain C: a C program includes it and links the library. */
#include <stdio.h>
#include <string.h>

#include "tessel.h"

int main(void) {
    char text[16];
    char word[8];
    int number = 0;
    int failures = 0;

    failures += strcpy_s(text, sizeof text, "key=") != 0;
    failures += strcat_s(text, sizeof text, "42") != 0;
    failures += sscanf_s(text, "%[^=]=%d", word, (rsize_t)sizeof word, &number) != 2;
    failures += strcmp(word, "key") != 0 || number != 42;
    failures += sprintf_s(text, sizeof text, "%s:%d", word, number) != 6;
    failures += memset_s(word, sizeof word, 0, sizeof word) != 0 || word[7] != 0;
    if (failures != 0) {
        fprintf(stderr, "c_header_test: %d checks failed\n", failures);
        return 1;
    }
    return 0;
}
