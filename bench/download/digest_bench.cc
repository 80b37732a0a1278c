// Checks one file against an MD5 digest with the library's file digest on
// the adapter's Linux callbacks, as the download manager does after a
// download. Prints nothing; exit status 0 when the digest matches.
//
//   sdb_digest_bench FILE MD5
#include <cstdio>

#include "sdbadapter.h"
#include "tev_localfile.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sdb_digest_bench FILE MD5\n");
        return 2;
    }
    g_TEVCBBPrintLevel = 0;
    if (Product_TevCbbInit() != 0) {
        return 2;
    }
    return RUV_MD5DigestFile(0, argv[1], argv[2]) == 0 ? 0 : 1;
}
