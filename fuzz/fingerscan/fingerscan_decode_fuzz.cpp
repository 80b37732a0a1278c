// libFuzzer target: arbitrary bytes as a capture file. The stream is a
// read-only memory stream, as the decoder only reads; the state is created and
// released around every input, as an analysis does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fingerscan.h"
#include "fingerscan_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;  // fmemopen refuses an empty buffer; an empty file is a short header
    }
    if (InitialProgram() != 0) {
        ReleaseGloableVar();
        return 0;
    }
    // The decoders never touch the 4 MB fingerprint matrix; giving it back at
    // once makes a run several times faster (ReleaseGloableVar skips null).
    free(g_all_fingers);
    g_all_fingers = nullptr;
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (stream != nullptr) {
        int rc = DecodePcapFile(stream);
        fclose(stream);
        if (rc == 0) {
            static FingerResult result;
            OutputResult(&result);
        }
    }
    ReleaseGloableVar();
    return 0;
}
