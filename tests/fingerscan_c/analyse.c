/* A C11 host of libfingerscan: compiled against the public header alone, it
 * writes a two-frame capture, analyses it and checks the record. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fingerscan.h"

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

static void put32(FILE *f, uint32_t v) {
    fwrite(&v, 4, 1, f);
}

static void record(FILE *f, const uint8_t *frame, uint32_t len) {
    put32(f, 1700000000);
    put32(f, 0);
    put32(f, len);
    put32(f, len);
    fwrite(frame, 1, len, f);
}

/* A capture its reader may read but not write: by default it is refused,
 * read-only it gives the same record. Root drops to nobody for the check. */
static void check_read_only(const char *dir, const char *path) {
    CHECK(chmod(dir, 0755) == 0);
    CHECK(chmod(path, geteuid() == 0 ? 0644 : 0444) == 0);
    const pid_t pid = fork();
    CHECK(pid >= 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        static FingerResult mine;
        const int by_default = startFingerAnalysis(path, &mine);
        const int set = setFingerAnalysisReadOnly(7);
        const int read_only = startFingerAnalysis(path, &mine);
        _exit(by_default == FINGER_BAD_FILE && set == 1 && read_only == FINGER_OK &&
                      mine.ip_packets == 2 && strcmp(mine.top_ip[0], "192.0.2.7") == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    CHECK(waitpid(pid, &status, 0) == pid);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CHECK(setFingerAnalysisReadOnly(0) == 0);
}

int main(void) {
    /* Ethernet + IPv4 from 192.0.2.7 + UDP 40000 -> 53 + DNS query for a.example.com. */
    static const uint8_t dns[] = {
        0,    1,    2,    3,    4,   5,   0,   1,   2,   3,   4, 6,   0x08, 0x00, /* Ethernet */
        0x45, 0,    0,    59,   0,   1,   0,   0,   64,  17,  0, 0,   192,  0,    2, 7, 192, 0, 2,
        1,                                                          /* IPv4 */
        0x9C, 0x40, 0,    53,   0,   39,  0,   0,                   /* UDP */
        0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0,   0,   0, 0, /* DNS header */
        1,    'a',  7,    'e',  'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o',  'm',  0, 0, 1,   0, 1};
    /* Ethernet + IPv4 from 192.0.2.7 + TCP SYN 40001 -> 443. */
    static const uint8_t syn[] = {
        0,    1,    2,    3, 4,  5, 0, 1, 2,   3, 4,    6,    0x08, 0x00, 0x45, 0, 0,    40,
        0,    2,    0x40, 0, 64, 6, 0, 0, 192, 0, 2,    7,    192,  0,    2,    1, 0x9C, 0x41,
        0x01, 0xBB, 0,    0, 0,  1, 0, 0, 0,   0, 0x50, 0x02, 0xFF, 0xFF, 0,    0, 0,    0};

    char dir[] = "/tmp/fingerscan-c-XXXXXX";
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        return 2;
    }
    char path[64];
    snprintf(path, sizeof(path), "%s/two.pcap", dir);
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        perror(path);
        return 2;
    }
    put32(f, 0xA1B2C3D4);
    put32(f, 2 | (4u << 16)); /* version 2.4 */
    put32(f, 0);
    put32(f, 0);
    put32(f, 65535);
    put32(f, 1);
    record(f, dns, sizeof(dns));
    record(f, syn, sizeof(syn));
    fclose(f);

    FingerResult *r = malloc(sizeof(*r));
    CHECK(r != NULL);
    if (r == NULL) {
        return 1;
    }
    CHECK(startFingerAnalysis(path, r) == FINGER_OK);
    CHECK(r->ip_packets == 2);
    CHECK(r->ip_ratio == 1.0f);
    CHECK(strcmp(r->top_ip[0], "192.0.2.7") == 0 && r->top_ip_count[0] == 2);
    CHECK(strcmp(r->top_ip[1], "0.0.0.0") == 0);
    CHECK(r->udp_packets == 1 && r->udp_port[0] == 40000);
    CHECK(r->tcp_packets == 1 && r->tcp_port[0] == 40001 && r->tcp_flags[0] == 1);
    CHECK(r->tcp_ratio == 0.5f);
    CHECK(r->dns_packets == 1 && r->dns_ratio == 1.0f);
    CHECK(r->dns_block[0].block == 9 &&
          strcmp((const char *)r->dns_block[0].content[0], "com") == 0);
    CHECK(strcmp((const char *)r->dns_block[2].content[0], "a") == 0);
    CHECK(r->udp_block[0].total == 1 &&
          memcmp(r->udp_block[0].content[0], "\x12\x34\x01\x00", 4) == 0);
    CHECK(r->http_packets == 0 && r->http_block[8].block == 8);

    check_read_only(dir, path);

    CHECK(startFingerAnalysis(NULL, r) == FINGER_BAD_FILE);
    CHECK(startFingerAnalysis(path, NULL) == FINGER_BAD_FILE);

    free(r);
    unlink(path);
    rmdir(dir);
    if (failures == 0) {
        printf("\nC host: record as expected\n");
    }
    return failures == 0 ? 0 : 1;
}
