/* Registration and process-wide settings of the update client. */
#ifndef TEV_API_H
#define TEV_API_H

#include "sdbupdate.h"

/* The version text handed out by MarvokGetLibVersion, in its two parts. */
inline constexpr char TEV_LIB_VERSION_MAJOR[] = "1.1";
inline constexpr char TEV_LIB_VERSION_MINOR[] = ".3.7";
inline constexpr OST_UINT32 TEV_LIB_VERSION_CAP = 32;

#endif
