/* A strict C99 host of the result-code header: it builds its own name table
 * from the lists, as a host's log would, and gets the library's answers by
 * those names. */
#include <stdio.h>
#include <string.h>

#include "sdbadapter.h"
#include "sdbupdate.h"
#include "sdbupdate_errors.h"

typedef struct {
    long value;
    const char *name;
} Named;

#define EXACT(family, name, value, meaning) {(value), #name},
#define SHARED(family, name, value, same, meaning) {(value), #name},
#define SMALL(name, value, meaning) {(value), #name},
static const Named kCodes[] = {TEV_ERR_CODES(EXACT, EXACT, SHARED)};
static const Named kAdapter[] = {RUV_ERR_CODES(SMALL)};
static const Named kEntry[] = {TEV_ENTRY_RESULTS(SMALL)};
static const Named kBlock[] = {DORN_BLOCK_RESULTS(SMALL)};
#define FAMILY(family, base, last, composed, meaning) {(base), #family},
static const Named kFamilies[] = {TEV_ERR_FAMILIES(FAMILY)};
static const long kFamilyLast[] = {
#define LAST(family, base, last, composed, meaning) (last),
    TEV_ERR_FAMILIES(LAST)};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static const char *Find(const Named *table, size_t count, long value) {
    size_t i;
    for (i = 0; i < count; ++i) {
        if (table[i].value == value) {
            return table[i].name;
        }
    }
    return NULL;
}

/* The exact name, or the name of the family a composed code falls in. */
static const char *ResultName(long code) {
    size_t i;
    const char *name = Find(kCodes, COUNT(kCodes), code);
    if (name == NULL) {
        name = Find(kCodes, COUNT(kCodes), code & ~0xFFFFL);
    }
    for (i = 0; name == NULL && i < COUNT(kFamilies); ++i) {
        if (code >= kFamilies[i].value && code <= kFamilyLast[i]) {
            name = kFamilies[i].name;
        }
    }
    return name != NULL ? name : "?";
}

static int Expect(const char *what, const char *got, const char *want) {
    if (strcmp(got, want) != 0) {
        fprintf(stderr, "%s: %s, want %s\n", what, got, want);
        return 1;
    }
    return 0;
}

int main(void) {
    OST_BASECALLBACK_S table;
    OST_INT8 version[32];
    int failures = 0;

    memset(&table, 0, sizeof(table));
    g_TEVCBBPrintLevel = 0; /* no adapter log file */
    failures += Expect("version before registration", ResultName(MarvokGetLibVersion(version)),
                       "TEV_ERR_NOT_REGISTERED");
    failures += Expect("null table", ResultName(MarvokAdaptReg(NULL)), "TEV_ERR_NULL_ARG");
    failures += Expect("empty table", ResultName(MarvokAdaptReg(&table)), "TEV_ERR_REG_MEM");
    failures += Expect("null entry argument",
                       Find(kEntry, COUNT(kEntry), (long)libUpdate(NULL, NULL, NULL, NULL)),
                       "TEV_ENTRY_NULL_ARG");
    failures += Expect(
        "null block position",
        Find(kBlock, COUNT(kBlock), (long)DORN_GetCryptBlockFromFileRead(NULL, 0, "f", NULL)),
        "DORN_BLOCK_ARG");

    /* Composed codes carry a peer's number in the low bits. */
    failures += Expect("HTTP 404 of a download", ResultName(TEV_ERR_HTTPC_STATUS | 404),
                       "TEV_ERR_HTTPC_STATUS");
    failures += Expect("server result 420", ResultName(TEV_ERR_SERVER_BASE | 420), "SERVER");
    failures += Expect("shared value", ResultName(0x30FF99), "TEV_ERR_UNZIP_BAD_NAME");
    failures += Expect("adapter timeout", Find(kAdapter, COUNT(kAdapter), RUV_ERRNO(110)),
                       "RUV_ERR_TIMEOUT");
    if (RUV_ERR_TIMEOUT >= 0 || OST_RSA_ERR_NEED_RANDOM != 7) {
        fprintf(stderr, "adapter or RSA numbers moved\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
