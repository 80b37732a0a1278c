/*
 * Result codes of libsdbupdate. The list itself is public
 * (sdbupdate_errors.h), so hosts and the library read the same names; what
 * stays here are the checks that keep it consistent, run by every build.
 */
#ifndef TEV_ERRCODE_H
#define TEV_ERRCODE_H

#include "sdbupdate.h"
#include "sdbupdate_errors.h"

namespace tev_errcode_check {

struct Entry {
    OST_INT32 lBase, lLast, lValue;
    bool bComposed;
    OST_INT32 lSame; /* the code whose value this one shares, or 0 */
    const char *pszMeaning;
};

#define TEV_ERR_CHECK_X(family, name, value, meaning) \
    {TEV_ERR_##family##_BASE, TEV_ERR_##family##_LAST, name, false, 0, meaning},
#define TEV_ERR_CHECK_C(family, name, value, meaning) \
    {TEV_ERR_##family##_BASE, TEV_ERR_##family##_LAST, name, true, 0, meaning},
#define TEV_ERR_CHECK_A(family, name, value, same, meaning) \
    {TEV_ERR_##family##_BASE, TEV_ERR_##family##_LAST, name, false, same, meaning},

/* Each code lies in its family (a composed code with all its low bits) and
 * says what it means. */
consteval bool InFamilies() {
    constexpr Entry kAll[] = {TEV_ERR_CODES(TEV_ERR_CHECK_X, TEV_ERR_CHECK_C, TEV_ERR_CHECK_A)};
    for (const Entry &e : kAll) {
        if (e.pszMeaning[0] == '\0') {
            return false;
        }
        const OST_INT32 lTop = e.bComposed ? (e.lValue | 0xFFFF) : e.lValue;
        if (e.lValue < e.lBase || lTop > e.lLast || (e.bComposed && (e.lValue & 0xFFFF) != 0)) {
            return false;
        }
    }
    return true;
}

/* No two names share a value unless one of them is listed as sharing it,
 * and a code listed as sharing does share the value of the code it names. */
consteval bool Distinct() {
    constexpr Entry kAll[] = {TEV_ERR_CODES(TEV_ERR_CHECK_X, TEV_ERR_CHECK_C, TEV_ERR_CHECK_A)};
    constexpr OST_UINT32 ulCount = sizeof(kAll) / sizeof(kAll[0]);
    for (OST_UINT32 i = 0; i < ulCount; ++i) {
        if (kAll[i].lSame != 0 && kAll[i].lSame != kAll[i].lValue) {
            return false;
        }
        for (OST_UINT32 j = i + 1; j < ulCount; ++j) {
            if (kAll[i].lValue == kAll[j].lValue && kAll[i].lSame == 0 && kAll[j].lSame == 0) {
                return false;
            }
        }
    }
    return true;
}

#undef TEV_ERR_CHECK_X
#undef TEV_ERR_CHECK_C
#undef TEV_ERR_CHECK_A

/* The families follow each other without overlapping. */
consteval bool FamiliesApart() {
    constexpr OST_INT32 kRange[][2] = {
#define TEV_ERR_RANGE_F(family, base, last, composed, meaning) {(base), (last)},
        TEV_ERR_FAMILIES(TEV_ERR_RANGE_F)
#undef TEV_ERR_RANGE_F
    };
    OST_INT32 lPrevLast = 0;
    for (const auto &r : kRange) {
        if (r[0] <= lPrevLast || r[1] < r[0]) {
            return false;
        }
        lPrevLast = r[1];
    }
    return true;
}

/* Within each of the small result lists, one name per number. */
template <typename T, unsigned N>
consteval bool OneNamePerNumber(const T (&values)[N]) {
    for (unsigned i = 0; i < N; ++i) {
        for (unsigned j = i + 1; j < N; ++j) {
            if (values[i] == values[j]) {
                return false;
            }
        }
    }
    return true;
}
#define TEV_ERR_VALUE_N(name, value, meaning) static_cast<long long>(value),
static_assert(OneNamePerNumber({RUV_ERR_CODES(TEV_ERR_VALUE_N)}));
static_assert(OneNamePerNumber({TEV_ENTRY_RESULTS(TEV_ERR_VALUE_N)}));
static_assert(OneNamePerNumber({DORN_FILE_RESULTS(TEV_ERR_VALUE_N)}));
static_assert(OneNamePerNumber({DORN_BLOCK_RESULTS(TEV_ERR_VALUE_N)}));
static_assert(OneNamePerNumber({OST_RSA_RESULTS(TEV_ERR_VALUE_N)}));
#undef TEV_ERR_VALUE_N

static_assert(FamiliesApart(), "result code families overlap");
static_assert(InFamilies(), "a result code lies outside its family or lacks a meaning");
static_assert(Distinct(), "two result codes share a value the list does not explain");

}  // namespace tev_errcode_check

#endif
