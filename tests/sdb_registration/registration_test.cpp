/*
 * Checks how the library takes over the host's callback table and the few settings that go with
 * it. Most tests hand MarvokAdaptReg a full table or one with gaps, then read the library's global
 * flags and function lists to see what was installed. A first successful registration stays in
 * force and later tables are ignored, so tests that assert the state before registration need a
 * library not yet registered in the process. The remaining tests cover the version query, the
 * print level, the digest and free-space hooks and the crypto environment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdb_test_host.h"
#include "tev_base.h"
#include "tev_cryptenv.h"
#include "tev_utils.h"

using sdbtest::TestHost;

namespace {

// SetUp resets the test host but does not register it, because many tests look at the library
// before registration. Those that need it registered do so themselves.
class Registration : public ::testing::Test {
  protected:
    void SetUp() override { TestHost::Get().Reset(); }
};

// One table member to remove: the offset lets a single loop clear any of them, and the name
// identifies it in a failure message.
struct GroupMember {
    const char *name;
    size_t offset;
    OST_INT32 code;
};

// One argument yields both the printed name and the BaseFunc_ member whose offset is taken, so the
// two cannot drift apart.
#define MEMBER(field, code) \
    { #field, offsetof(OST_BASECALLBACK_S, BaseFunc_##field), code }

/* Every member a group check requires, with the code its absence gives. */
const GroupMember kRequired[] = {
    MEMBER(Malloc, 0x20020),        MEMBER(Memset, 0x20020),        MEMBER(Memcmp, 0x20020),
    MEMBER(Memcpy, 0x20020),        MEMBER(Memmove, 0x20020),       MEMBER(Free, 0x20020),
    MEMBER(SocketStartup, 0x20040), MEMBER(SocketCleanup, 0x20040), MEMBER(TcpSocket, 0x20040),
    MEMBER(TcpConnect, 0x20040),    MEMBER(TcpClose, 0x20040),      MEMBER(TcpSend, 0x20040),
    MEMBER(TcpRecv, 0x20040),       MEMBER(FileOpen, 0x20010),      MEMBER(FileClose, 0x20010),
    MEMBER(FileRead, 0x20010),      MEMBER(FileWrite, 0x20010),     MEMBER(FileSeek, 0x20010),
    MEMBER(FileTell, 0x20010),      MEMBER(FileEof, 0x20010),       MEMBER(FileDelete, 0x20010),
    MEMBER(FileLength, 0x20010),    MEMBER(FileExist, 0x20010),     MEMBER(DirExist, 0x20010),
    MEMBER(Time, 0x20030),          MEMBER(TaskDelay, 0x20030),     MEMBER(TmMillSecNow, 0x20030),
    MEMBER(Printf, 0x20050),        MEMBER(Sprintf, 0x20050),       MEMBER(Sscanf, 0x20050),
    MEMBER(StrCpy, 0x20060),        MEMBER(StrNCpy, 0x20060),       MEMBER(StrLen, 0x20060),
    MEMBER(StrCat, 0x20060),        MEMBER(StrNCat, 0x20060),       MEMBER(StrCmp, 0x20060),
    MEMBER(StrICmp, 0x20060),       MEMBER(StrNCmp, 0x20060),       MEMBER(GetIpAddr, 0x20070),
    MEMBER(DebugOut, 0x20070),      MEMBER(SendProgress, 0x20070),  MEMBER(PauseCmdSet, 0x20070),
    MEMBER(GetKey, 0x20070),        MEMBER(GetRandNumber, 0x20070),
};
#undef MEMBER

// The members have different function pointer types, so null is copied in as bytes at the offset.
// This relies on function pointers being as large as void pointers.
void ClearMember(OST_BASECALLBACK_S &table, size_t offset) {
    void *null = nullptr;
    std::memcpy(reinterpret_cast<char *>(&table) + offset, &null, sizeof(null));
}

TEST_F(Registration, NullTableIsRejected) {
    EXPECT_EQ(MarvokAdaptReg(nullptr), 0x10001);
    EXPECT_EQ(g_uiTevLibInitFlag, 0u);
}

TEST_F(Registration, EveryRequiredMemberIsCheckedByItsGroup) {
    for (const GroupMember &m : kRequired) {
        // A fresh full table each round keeps exactly one member missing. The loop also depends on
        // every refusal leaving the library unregistered: after one success, later calls would
        // return 0.
        OST_BASECALLBACK_S table = TestHost::Table();
        ClearMember(table, m.offset);
        EXPECT_EQ(MarvokAdaptReg(&table), m.code) << m.name;
        /* Nothing is installed by a refused registration. */
        EXPECT_EQ(g_uiTevLibInitFlag, 0u) << m.name;
        EXPECT_EQ(g_uiVELAPIEnvInit, 0u) << m.name;
        EXPECT_EQ(g_TevBaseFuncList.BaseFunc_DebugOut, nullptr) << m.name;
    }
}

TEST_F(Registration, FirstIncompleteGroupInOrderDecides) {
    /* Groups are checked memory, socket, file, timer, I/O, string, control. */
    OST_BASECALLBACK_S table = TestHost::Table();
    // The gaps are opened from the last group towards the first and stay open. With control, I/O
    // and timer incomplete, the timer code 0x20030 wins; each further gap lies in an earlier group
    // and takes over the result.
    table.BaseFunc_GetRandNumber = nullptr;
    table.BaseFunc_Sprintf = nullptr;
    table.BaseFunc_TaskDelay = nullptr;
    EXPECT_EQ(MarvokAdaptReg(&table), 0x20030);
    table.BaseFunc_FileEof = nullptr;
    EXPECT_EQ(MarvokAdaptReg(&table), 0x20010);
    table.BaseFunc_TcpRecv = nullptr;
    EXPECT_EQ(MarvokAdaptReg(&table), 0x20040);
    table.BaseFunc_Free = nullptr;
    EXPECT_EQ(MarvokAdaptReg(&table), 0x20020);
}

TEST_F(Registration, SecureSocketMembersAreOptionalAndTableIsCopied) {
    OST_BASECALLBACK_S table = TestHost::Table();
    // Makes sure the premise holds: the host's table really lacks a secure-socket callback.
    ASSERT_EQ(table.BaseFunc_SSLConnect, nullptr);
    ASSERT_EQ(MarvokAdaptReg(&table), 0);
    EXPECT_EQ(g_uiTevLibInitFlag, 1u);
    EXPECT_EQ(g_uiVELAPIEnvInit, 1u);
    // Registration also fills the crypto environment from the same table, so no separate
    // VELAPIBaseEnvInit call is needed.
    EXPECT_EQ(g_stVELAPIEnv.TevCrypt_GetRandNumber, table.BaseFunc_GetRandNumber);
    EXPECT_EQ(g_stVELAPIEnv.TevCrypt_Memcmp, table.BaseFunc_Memcmp);
    /* The host may discard its record: the library holds a copy. */
    std::memset(&table, 0, sizeof(table));
    OST_INT8 version[32];
    EXPECT_EQ(MarvokGetLibVersion(version), 0);
    EXPECT_STREQ(version, "1.1.3.7");
}

// Only its address matters: it differs from the first host's function, so a replaced table would
// show.
OST_INT32 SecondDebugOut(OST_UINT32, OST_PRINT_LEVEL_E, const OST_INT8 *, ...) {
    return 0;
}

TEST_F(Registration, SecondRegistrationKeepsTheFirstTable) {
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    OST_BASECALLBACK_S other = TestHost::Table();
    other.BaseFunc_DebugOut = SecondDebugOut;
    EXPECT_EQ(MarvokAdaptReg(&other), 0);
    EXPECT_EQ(g_TevBaseFuncList.BaseFunc_DebugOut, TestHost::DebugOut);
    /* A library log line still reaches the first host. */
    EXPECT_EQ(RUV_Strchr(nullptr, 'a'), nullptr);
    // Strchr with a null string serves as a simple way to make the library log a line through the
    // registered callback.
    EXPECT_TRUE(TestHost::Get().HasLine("RUV_Strchr: Invalid args.", OST_PRINT_DEBUG));
    /* Even an incomplete table is ignored once registered. */
    OST_BASECALLBACK_S empty = {};
    EXPECT_EQ(MarvokAdaptReg(&empty), 0);
    // The null check comes before the check for an earlier registration, so null still fails where
    // an incomplete table returns 0.
    EXPECT_EQ(MarvokAdaptReg(nullptr), 0x10001);
}

TEST_F(Registration, VersionNeedsRegistrationAndABuffer) {
    // The preset text shows that a refused call leaves the buffer alone.
    OST_INT8 version[32] = "untouched";
    EXPECT_EQ(MarvokGetLibVersion(version), 0x20001);
    EXPECT_STREQ(version, "untouched");
    ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
    EXPECT_EQ(MarvokGetLibVersion(nullptr), 1);
    EXPECT_EQ(MarvokGetLibVersion(version), 0);
    EXPECT_STREQ(version, "1.1.3.7");
    EXPECT_EQ(TestHost::Get().Violations(), 0u);
}

TEST_F(Registration, PrintLevelAcceptsZeroToEight) {
    // Preset to a value other than the expected one, so the check fails if the getter does not
    // write.
    OST_PRINT_LEVEL_E level = OST_PRINT_ALL;
    MarvokGetPrintLevel(&level);
    EXPECT_EQ(level, OST_PRINT_NONE);
    for (OST_UINT32 accepted : {0u, 1u, 3u, 5u, 7u, 8u}) {
        EXPECT_EQ(MarvokPrintControl(static_cast<OST_PRINT_LEVEL_E>(accepted)), 0) << accepted;
        MarvokGetPrintLevel(&level);
        EXPECT_EQ(static_cast<OST_UINT32>(level), accepted);
    }
    // 8 was the last level accepted above, so it must survive each refusal. 9 is the first value
    // out of range, and 0xFFFFFFFF would pass an upper limit compared as a signed number.
    for (OST_UINT32 refused : {9u, 15u, 16u, 0xFFFFFFFFu}) {
        EXPECT_EQ(MarvokPrintControl(static_cast<OST_PRINT_LEVEL_E>(refused)), 1) << refused;
        MarvokGetPrintLevel(&level);
        EXPECT_EQ(level, OST_PRINT_FUNC_TRACE) << "a refused level changed the stored one";
    }
    MarvokGetPrintLevel(nullptr); /* does nothing */
}

void ReleaseCpu() {}

TEST_F(Registration, DigestSettings) {
    // The default is 512 * 1024 bytes.
    EXPECT_EQ(g_lReadFileByte, 524288);
    EXPECT_EQ(MarvokRegisterMd5CheckRelesaeCpuFunc(nullptr), 1);
    EXPECT_EQ(g_TevMd5CheckReleaseCpuFunc, nullptr);
    EXPECT_EQ(MarvokRegisterMd5CheckRelesaeCpuFunc(ReleaseCpu), 0);
    EXPECT_EQ(g_TevMd5CheckReleaseCpuFunc, ReleaseCpu);
    // Null is tried again with a function in place: it is refused and does not serve to
    // unregister.
    EXPECT_EQ(MarvokRegisterMd5CheckRelesaeCpuFunc(nullptr), 1);
    EXPECT_EQ(g_TevMd5CheckReleaseCpuFunc, ReleaseCpu);

    MarvokMd5CheckDelayPerFileSize(4096);
    EXPECT_EQ(g_lReadFileByte, 4096);
    // Zero and negative sizes are ignored without a return code, so the 4096 set before must
    // remain.
    MarvokMd5CheckDelayPerFileSize(0);
    MarvokMd5CheckDelayPerFileSize(-5);
    EXPECT_EQ(g_lReadFileByte, 4096);
}

OST_INT32 FreeSpace(const OST_INT8 *, OST_UINT64 *) {
    return 0;
}

TEST_F(Registration, FreeSpaceFunction) {
    EXPECT_EQ(MarvokRegisterFreeSpaceFunc(nullptr), 1);
    EXPECT_EQ(g_TevFreeSpaceFunc, nullptr);
    EXPECT_EQ(MarvokRegisterFreeSpaceFunc(FreeSpace), 0);
    EXPECT_EQ(g_TevFreeSpaceFunc, FreeSpace);
    EXPECT_EQ(MarvokRegisterFreeSpaceFunc(nullptr), 1);
    EXPECT_EQ(g_TevFreeSpaceFunc, FreeSpace); /* a refused call keeps the first */
}

TEST_F(Registration, IncompleteCryptoEnvironmentIsRefused) {
    // Filled by position, so the order has to follow the members of the structure.
    OST_CRYPT_INIT_S env = {TestHost::Malloc, TestHost::Free,         TestHost::Memset,
                            TestHost::Memcpy, TestHost::Memcmp,       TestHost::DebugOut,
                            TestHost::GetKey, TestHost::GetRandNumber};
    OST_CRYPT_INIT_S missing = env;
    missing.TevCrypt_GetRandNumber = nullptr;
    EXPECT_EQ(VELAPIBaseEnvInit(nullptr), 1);
    EXPECT_EQ(VELAPIBaseEnvInit(&missing), 1);
    EXPECT_EQ(g_uiVELAPIEnvInit, 0u);
    /* Every crypto operation then refuses without touching the host. */
    OST_UINT8 out[33] = {};
    EXPECT_EQ(VELAPIGetHashResult(0, out, reinterpret_cast<const OST_UINT8 *>("abc"), 3), 1);
    // The buffer started zeroed, so a zero first byte shows that no digest was written.
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(TestHost::Get().Lines().empty());

    EXPECT_EQ(VELAPIBaseEnvInit(&env), 0);
    EXPECT_EQ(VELAPIGetHashResult(0, out, reinterpret_cast<const OST_UINT8 *>("abc"), 3), 0);
    // The MD5 of "abc" as 32 upper-case hex digits; with the terminator that fills the 33-byte
    // buffer.
    EXPECT_STREQ(reinterpret_cast<char *>(out), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
