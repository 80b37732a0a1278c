// A C++ host of both libraries: the library's version text and one analysis.
#include <cstdio>

#include "fingerscan.h"
#include "sdbadapter.h"
#include "sdbupdate.h"

int main(int argc, char **argv) {
    if (argc < 2 || Product_TevCbbInit() != 0) {
        return 1;
    }
    OST_INT8 version[32] = {};
    if (MarvokGetLibVersion(version) != 0) {
        return 1;
    }
    static FingerResult result;
    if (startFingerAnalysis(argv[1], &result) != FINGER_OK) {
        return 1;
    }
    std::printf("libsdbupdate %s, %u IPv4 packets\n", version, result.ip_packets);
    return 0;
}
