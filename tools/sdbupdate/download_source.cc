#include "download_source.h"

#include "sdbupdate.h"

namespace sdbcli {

void ApplyMirror(const Options &o) {
    if (o.mirror.empty()) {
        if (o.mirrorOnly) {
            Usage("--mirror-only needs --mirror URL");
        }
        return;
    }
    const OST_INT32 code =
        MarvokSetDownloadMirror(o.mirror.c_str(), o.mirrorOnly ? OST_MIRROR_ONLY : 0);
    if (code != 0) {
        Usage(
            "--mirror takes http://HOST[:PORT][/PREFIX], https://... or "
            "ftp://[USER[:PASS]@]HOST[:PORT][/PREFIX], not \"" +
            o.mirror + "\"");
    }
}

const char *DownloadSource::Name() const {
    switch (source) {
        case OST_DOWNSRC_MIRROR:
            return "mirror";
        case OST_DOWNSRC_FALLBACK:
            return "fallback";
        default:
            return "server";
    }
}

bool DownloadSource::FromMirror() const {
    return source == OST_DOWNSRC_MIRROR;
}

DownloadSource LastDownloadSource() {
    DownloadSource s;
    s.source = MarvokGetDownloadSource(&s.mirrorCode);
    return s;
}

std::string MirrorFailure(const DownloadSource &s) {
    if (s.source != OST_DOWNSRC_FALLBACK) {
        return "";
    }
    return Explain(s.mirrorCode) + " (result " + Hex(s.mirrorCode) + ")";
}

void AddSource(Result &r, const DownloadSource &s) {
    r.Text("source", s.Name());
    if (s.source == OST_DOWNSRC_FALLBACK) {
        r.Number("mirrorResult", static_cast<uint32_t>(s.mirrorCode));
        r.Text("mirrorResultHex", Hex(s.mirrorCode));
        r.Text("mirrorError", Explain(s.mirrorCode));
    }
}

std::string SourceText(const DownloadSource &s) {
    switch (s.source) {
        case OST_DOWNSRC_MIRROR:
            return ", from the mirror";
        case OST_DOWNSRC_FALLBACK:
            return ", from the server after the mirror failed";
        default:
            return "";
    }
}

}  // namespace sdbcli
