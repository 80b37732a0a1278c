// Where the packages of a run come from: the --mirror setting handed to the
// library, and what the library says about each download afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "output.h"

namespace sdbcli {

// Hands --mirror and --mirror-only to the library; a URL it refuses is a
// usage error, found before anything is sent.
void ApplyMirror(const Options &o);

struct DownloadSource {
    uint32_t source = 0;       // OST_DOWNLOAD_SOURCE_E
    int32_t mirrorCode = 0;    // why the mirror failed, after a fallback
    const char *Name() const;  // "server", "mirror" or "fallback"
    bool FromMirror() const;
};
DownloadSource LastDownloadSource();

// "source", and after a fallback "mirrorResult", "mirrorResultHex" and
// "mirrorError".
void AddSource(Result &r, const DownloadSource &s);
// For the item's line: ", from the mirror", ", from the server after the
// mirror failed", or nothing without a mirror.
std::string SourceText(const DownloadSource &s);
// The cause of the mirror's failure with its code, "" when there was none.
std::string MirrorFailure(const DownloadSource &s);

}  // namespace sdbcli
