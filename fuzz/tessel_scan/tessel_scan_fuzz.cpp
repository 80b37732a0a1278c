// Fuzzes sscanf_s two ways, chosen by the first byte:
// - fixed formats of the kind the update client parses, with real
//   destinations, over fuzzed text; every string it reports as assigned must
//   be terminated within its destination;
// - a fuzzed format over fuzzed text (format and text split at the first
//   newline), with every conversion turned into a suppressed one so that no
//   arguments are needed while the directive parser, scan sets and widths run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessel.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

bool Terminated(const char *s, size_t size) {
    return memchr(s, '\0', size) != nullptr;
}

void FixedFormats(unsigned which, const std::string &text) {
    char a[16] = "", b[8] = "", c[2] = "";
    int i = 0, n = 0;
    unsigned u = 0;
    double d = 0;
    long long ll = 0;
    int r = 0;
    switch (which % 4) {
        case 0:
            r = sscanf_s(text.c_str(), "%d %15s %[^=]=%7[^;] %c%n %x %lf", &i, a, sizeof a, b,
                         sizeof b, b, sizeof b, c, (rsize_t)1, &n, &u, &d);
            Check(r < 2 || Terminated(a, sizeof a));
            Check(r < 4 || Terminated(b, sizeof b));
            break;
        case 1:
            r = sscanf_s(text.c_str(), "%[^=]=%s", a, sizeof a, b, sizeof b);
            Check(r < 1 || Terminated(a, sizeof a));
            Check(r < 2 || Terminated(b, sizeof b));
            break;
        case 2:
            r = sscanf_s(text.c_str(), "%i.%u.%lld%n%2c", &i, &u, &ll, &n, c, sizeof c);
            break;
        default:
            r = sscanf_s(text.c_str(), " %7[a-zA-Z0-9_-]%*[ :]%15[^\r\n]", b, sizeof b, a,
                         sizeof a);
            Check(r < 1 || Terminated(b, sizeof b));
            Check(r < 2 || Terminated(a, sizeof a));
            break;
    }
    Check(r >= -1 && r <= 8);
}

std::string Suppressed(const std::string &format) {
    std::string out;
    for (size_t k = 0; k < format.size(); ++k) {
        out += format[k];
        if (format[k] != '%') {
            continue;
        }
        if (k + 1 < format.size() && format[k + 1] == '%') {
            out += format[++k];
        } else if (k + 1 >= format.size() || format[k + 1] != '*') {
            out += '*';
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Text and format stop at an embedded NUL, as C strings do.
    const std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) {
        FixedFormats(data[1], rest.c_str());
        return 0;
    }
    const size_t split = rest.find('\n');
    const std::string format = Suppressed(rest.substr(0, split).c_str());
    const std::string text = split == std::string::npos ? "" : rest.substr(split + 1).c_str();
    const int r = sscanf_s(text.c_str(), format.c_str());
    Check(r == -1 || r == 0);  // suppressed conversions assign nothing
    return 0;
}
