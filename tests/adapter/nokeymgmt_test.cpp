// A host without the key-management library: libsdbupdate still loads, the
// block file still parses, and the block operations fail with a log line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "adapter_support.h"
#include "sdbadapter.h"

using adapter_test::StdoutCapture;

namespace {

// Runs the adapter in a process that lacks the key-management functions. The first test proves
// that precondition by looking the symbols up; the others check that initialisation and decryption
// then fail with a line naming the absent function.
TEST(NoKeyManagement, ProcessReallyLacksIt) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "TREL_Initialize"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "QUEN_Decrypt"), nullptr);
}

TEST(NoKeyManagement, InitialisationFails) {
    StdoutCapture cap;
    EXPECT_EQ(cfilePyxaInit(), 1u);
    EXPECT_NE(cap.Finish().find("Key-management function TREL_Initialize is not provided by the "
                                "host."),
              std::string::npos);
}

TEST(NoKeyManagement, DecryptionFailsAfterParsing) {
    adapter_test::TempDir dir;
    const auto file = adapter_test::MakeBlockFile(dir, {"a", "b", "c"});
    strcpy(g_szBlockStoreFileName, file.path.c_str());
    // The parentheses zero a plain structure before parsing. Successful parsing shows that the
    // later decryption failure is not caused by the file.
    DORN_BLOCK_SET_S *set = new DORN_BLOCK_SET_S();
    EXPECT_EQ(DORN_GetCryptBlockFromFile(file.path.c_str(), 0, set), 0u);
    delete set;
    OST_UINT8 out[2048];
    StdoutCapture cap;
    EXPECT_EQ(DORN_PYXA_Decrypt_ByType(0, out, sizeof(out)), 0u);
    EXPECT_EQ(cap.Finish(),
              "[ERROR] Key-management function QUEN_Decrypt is not provided by the host.\r\n\n");
}

}  // namespace
