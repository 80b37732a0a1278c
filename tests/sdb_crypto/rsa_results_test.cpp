// The RSA unit's message table against the published list of its results:
// one entry per listed code, in the list's order, so a code added to one and
// not the other is caught here.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "sdbupdate_errors.h"
#include "tev_rsa.h"

namespace {

TEST(RsaResults, MessageTableFollowsThePublishedList) {
    struct Listed {
        OST_UINT32 value;
        const char *name;
    };
#define RSA_LISTED(name, value, meaning) {static_cast<OST_UINT32>(name), #name},
    const Listed listed[] = {OST_RSA_RESULTS(RSA_LISTED)};
#undef RSA_LISTED
    ASSERT_EQ(std::size(listed), std::size(g_tevc_s_RSAErrTbl));
    for (size_t i = 0; i < std::size(listed); ++i) {
        EXPECT_EQ(g_tevc_s_RSAErrTbl[i].ulCode, listed[i].value) << listed[i].name;
        ASSERT_NE(g_tevc_s_RSAErrTbl[i].pszText, nullptr) << listed[i].name;
        EXPECT_GT(strlen(g_tevc_s_RSAErrTbl[i].pszText), 0u) << listed[i].name;
    }
}

}  // namespace
