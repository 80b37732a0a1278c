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

/* Length of the directive body that follows a '%' at format[k]: an optional
 * '*', width digits, a length modifier, the conversion and, for '[', its
 * scan set through the closing ']' (one right after "[" or "[^" is a member).
 * Directives are taken whole, so "%5%%c" is "%5%" and then "%c". */
size_t DirectiveLength(const std::string &format, size_t k) {
    size_t i = k;
    const auto at = [&](size_t j) { return j < format.size() ? format[j] : '\0'; };
    if (at(i) == '*') {
        ++i;
    }
    while (at(i) >= '0' && at(i) <= '9') {
        ++i;
    }
    if ((at(i) == 'h' && at(i + 1) == 'h') || (at(i) == 'l' && at(i + 1) == 'l')) {
        i += 2;
    } else if (std::strchr("hlqjzZtL", at(i)) != nullptr && at(i) != '\0') {
        ++i;
    }
    if (at(i) == '\0') {
        return i - k;
    }
    if (at(i++) != '[') {
        return i - k;
    }
    if (at(i) == '^') {
        ++i;
    }
    if (at(i) == ']') {
        ++i;
    }
    while (at(i) != '\0' && at(i) != ']') {
        ++i;
    }
    return (at(i) == ']' ? i + 1 : i) - k;
}

/* Every directive with its assignment suppressed, so none needs an argument. */
std::string Suppressed(const std::string &format) {
    std::string out;
    for (size_t k = 0; k < format.size(); ++k) {
        out += format[k];
        if (format[k] != '%') {
            continue;
        }
        const size_t len = DirectiveLength(format, k + 1);
        if (k + 1 >= format.size() || format[k + 1] != '*') {
            out += '*';
        }
        out.append(format, k + 1, len);
        k += len;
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
