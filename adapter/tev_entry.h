/*
 * Internals of the host's one-call entry points (declared in sdbadapter.h):
 * the adapter's log file.
 */
#ifndef TEV_ENTRY_H
#define TEV_ENTRY_H

#include "sdbadapter.h"

extern "C" {
/* The optional log file "/mnt/tovrin/update/update.log", open while a call
 * runs when g_TEVCBBPrintLevel is not 0. */
OST_UINT32 PrepareLogFile(OST_VOID);
OST_VOID CleanupLogFile(OST_VOID);
}

#endif
