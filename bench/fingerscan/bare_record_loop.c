/* The floor of a stdio capture reader: one fread for each 16-byte record
 * header and one for its captured bytes, nothing else. Prints the number of
 * records so the reads cannot be optimised away. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_record_loop CAPTURE\n");
        return 64;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    unsigned char header[24], record[16], frame[65536];
    if (fread(header, 1, sizeof header, f) != sizeof header) {
        fprintf(stderr, "%s: short header\n", argv[1]);
        return 1;
    }
    unsigned long records = 0;
    while (fread(record, 1, sizeof record, f) == sizeof record) {
        uint32_t caplen;
        memcpy(&caplen, record + 8, 4);
        if (caplen > sizeof frame || fread(frame, 1, caplen, f) != caplen) {
            break;
        }
        ++records;
    }
    fclose(f);
    printf("%lu records\n", records);
    return 0;
}
