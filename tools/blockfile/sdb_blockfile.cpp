// sdb-blockfile: makes key stores and block files for the product adapter.
//
//   sdb-blockfile keystore OUT
//       writes a new random AES-128 key store (32 hex digits, mode 0600)
//   sdb-blockfile write --keystore KS --key0 PEM --key1 PEM --key2 PEM
//                       (--block0 FILE | --text0 TEXT) ... --out FILE [--wrap N]
//       encrypts the three blocks under the key store's key (random IV,
//       AES-128-CBC, PKCS#7: the key-management stand-in's scheme) and writes
//       them with the key line made of the three RSA public keys. PEM files
//       may hold private or public keys. --wrap N breaks each Block text into
//       lines of N characters.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Generates AES keys as hex text, and combines three plaintexts and three RSA public keys into one
// text file. main sorts the arguments into an option map; WriteBlockFile then loads the key,
// passes each plaintext through Encrypt and Base64 into a framed section, and appends the Base64
// of each PublicKeyRecord. The order is fixed: blocks 0 to 2, then keys 0 to 2. Output is gathered
// in one string and written last, so an earlier failure leaves the output file untouched. The exit
// status is 0 for success, 1 for a failure and 2 for wrong usage.
constexpr size_t kModLen = 256;
constexpr size_t kKeyRecordLen = 4 + 2 * kModLen;  // bits, modulus, exponent
constexpr size_t kMaxBlockSpan = 2048;             // reader's bound, line breaks included
constexpr size_t kMaxDecoded = 2047;               // decoder keeps one byte spare
// Three key records take 3 * 688 = 2064 of these bytes, which leaves 2032 for the three blocks
// with their framing.
constexpr size_t kMaxFile = 4096;

using Bytes = std::vector<unsigned char>;

int Fail(const std::string &message) {
    fprintf(stderr, "sdb-blockfile: %s\n", message.c_str());
    return 1;
}

const char kUsage[] =
    "usage: sdb-blockfile keystore OUT\n"
    "       sdb-blockfile write --keystore KS --key0 PEM --key1 PEM --key2 PEM\n"
    "                           (--block0 FILE | --text0 TEXT) (--block1 FILE | --text1 TEXT)\n"
    "                           (--block2 FILE | --text2 TEXT) --out FILE [--wrap N]\n"
    "       sdb-blockfile --help | --version\n";

int Usage() {
    fputs(kUsage, stderr);
    return 2;
}

std::string Base64(const Bytes &data) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
    // terminating NUL, hence the extra byte. For 32 bytes that is 4 * 11 + 1 = 45; the returned
    // length, 44, leaves the NUL out, and the resize drops it.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string &path, const std::string &data, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; its own result counts too, since some write errors surface only there.
    ok = close(fd) == 0 && ok;
    return ok;
}

std::optional<Bytes> LoadKeyStore(const std::string &path) {
    auto text = ReadFile(path);
    if (!text) {
        return std::nullopt;
    }
    // Trailing line ends are dropped because MakeKeyStore ends the file with a newline; what
    // remains must be exactly 32 characters, two for each key byte.
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
        text->pop_back();
    }
    if (text->size() != 32) {
        return std::nullopt;
    }
    Bytes key(16);
    for (size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (sscanf(text->substr(2 * i, 2).c_str(), "%2x", &value) != 1) {
            return std::nullopt;
        }
        key[i] = static_cast<unsigned char>(value);
    }
    return key;
}

std::optional<Bytes> Encrypt(const Bytes &key, const std::string &plain) {
    // The layout is IV, then ciphertext. PKCS#7 adds 1 to 16 bytes, so 16 spare bytes cover the
    // worst case, a plaintext that is already a multiple of 16 long (an empty one included).
    Bytes out(16 + plain.size() + 16);
    if (RAND_bytes(out.data(), 16) != 1) {
        return std::nullopt;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len1 = 0;
    int len2 = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), out.data()) == 1 &&
        EVP_EncryptUpdate(ctx, out.data() + 16, &len1,
                          reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + 16 + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return std::nullopt;
    }
    // Cuts the buffer to what was produced: 20 plaintext bytes pad to 32, which gives 48 with the
    // IV.
    out.resize(16 + static_cast<size_t>(len1 + len2));
    return out;
}

// The 516-byte public-key record: bit count little-endian, then modulus and
// exponent big-endian, right-aligned in 256-byte fields.
std::optional<Bytes> PublicKeyRecord(const std::string &pemPath, std::string *error) {
    BIO *bio = BIO_new_file(pemPath.c_str(), "r");
    if (bio == nullptr) {
        *error = "cannot open " + pemPath;
        return std::nullopt;
    }
    // A private key is tried first. That attempt consumes the input, so the BIO has to be rewound
    // before the same file can be parsed as a public key.
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    if (pkey == nullptr) {
        (void)BIO_reset(bio);
        pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    if (pkey == nullptr || !EVP_PKEY_is_a(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        *error = pemPath + " holds no RSA key";
        return std::nullopt;
    }
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    Bytes record(kKeyRecordLen, 0);
    const int bits = EVP_PKEY_get_bits(pkey);
    // The BIGNUM pointers start as null, which makes OpenSSL allocate them, so this function frees
    // both on success and failure. BN_bn2binpad pads with zeros on the left and fails if the
    // number does not fit: an exponent of 65537 fills the last three bytes with 01 00 01.
    bool ok = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
              EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && bits > 0 &&
              bits <= 2048 &&
              BN_bn2binpad(n, record.data() + 4, kModLen) == static_cast<int>(kModLen) &&
              BN_bn2binpad(e, record.data() + 4 + kModLen, kModLen) == static_cast<int>(kModLen);
    // Shifting instead of copying the integer gives the same bytes on any host: 2048 is stored as
    // 00 08 00 00.
    for (int i = 0; i < 4; ++i) {
        record[i] = static_cast<unsigned char>(static_cast<uint32_t>(bits) >> (8 * i));
    }
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(pkey);
    if (!ok) {
        *error = pemPath + ": RSA keys of up to 2048 bits only";
        return std::nullopt;
    }
    return record;
}

int MakeKeyStore(const std::string &out) {
    unsigned char key[16];
    if (RAND_bytes(key, sizeof(key)) != 1) {
        return Fail("no random bytes");
    }
    char text[34];
    for (size_t i = 0; i < sizeof(key); ++i) {
        snprintf(text + 2 * i, 3, "%02x", key[i]);
    }
    text[32] = '\n';
    text[33] = '\0';
    if (!WriteFile(out, text, 0600)) {
        return Fail("cannot write " + out);
    }
    printf("sdb-blockfile: wrote the key store %s (a random AES-128 key, mode 0600)\n",
           out.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

int WriteBlockFile(const std::map<std::string, std::string> &opts) {
    auto opt = [&](const std::string &name) -> std::optional<std::string> {
        auto it = opts.find(name);
        return it == opts.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (!opt("keystore") || !opt("out")) {
        return Usage();
    }
    const auto key = LoadKeyStore(*opt("keystore"));
    if (!key) {
        return Fail("cannot read the key store " + *opt("keystore"));
    }
    size_t wrap = 0;
    if (auto w = opt("wrap")) {
        wrap = static_cast<size_t>(strtoul(w->c_str(), nullptr, 10));
    }

    std::string file;
    for (int i = 0; i < 3; ++i) {
        const std::string idx = std::to_string(i);
        std::optional<std::string> plain = opt("text" + idx);
        if (!plain) {
            auto path = opt("block" + idx);
            if (!path) {
                return Usage();
            }
            plain = ReadFile(*path);
            if (!plain) {
                return Fail("cannot read " + *path);
            }
        }
        const auto cipher = Encrypt(*key, *plain);
        if (!cipher) {
            return Fail("encryption failed");
        }
        const std::string text = Base64(*cipher);
        std::string body;
        for (size_t pos = 0; pos < text.size(); pos += (wrap ? wrap : text.size())) {
            if (pos != 0) {
                body += "\r\n";
            }
            body += text.substr(pos, wrap ? wrap : text.size());
        }
        if (cipher->size() > kMaxDecoded || body.size() > kMaxBlockSpan) {
            return Fail("block " + idx + " is too large for the block file");
        }
        std::ostringstream block;
        block << "-----BEGIN BLOCK-----\r\nLen=" << text.size() << ',' << cipher->size()
              << "\r\nBlock=" << body << "\r\n-----END BLOCK-----\r\n";
        file += block.str();
    }
    for (int i = 0; i < 3; ++i) {
        auto pem = opt("key" + std::to_string(i));
        if (!pem) {
            return Usage();
        }
        std::string error;
        const auto record = PublicKeyRecord(*pem, &error);
        if (!record) {
            return Fail(error);
        }
        file += Base64(*record);  // 688 characters, no line break between or after
    }
    if (file.size() > kMaxFile) {
        return Fail("the block file would exceed 4096 bytes (" + std::to_string(file.size()) +
                    "); use shorter blocks");
    }
    if (!WriteFile(*opt("out"), file, 0644)) {
        return Fail("cannot write " + *opt("out"));
    }
    // Where the adapter finds it: the block file's path below SEC_HOME.
    printf(
        "sdb-blockfile: wrote the block file %s (%zu bytes: 3 encrypted blocks and the key "
        "line of 3 public keys)\n",
        opt("out")->c_str(), file.size());
    const std::string below = "/components/mirel/ddosLibFile/dll/block";
    const std::string out = *opt("out");
    if (out.size() > below.size() &&
        out.compare(out.size() - below.size(), below.size(), below) == 0) {
        const std::string home = out.substr(0, out.size() - below.size());
        printf("sdb-blockfile: use it with --sec-home %s (or SEC_HOME=%s)\n", home.c_str(),
               home.c_str());
    } else {
        printf("sdb-blockfile: the adapter reads it as SEC_HOME%s\n", below.c_str());
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsage, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("sdb-blockfile %s\n", SDB_PROJECT_VERSION);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "keystore") == 0) {
        return MakeKeyStore(argv[2]);
    }
    // The program name, the command and complete name/value pairs always add up to an even count,
    // so an odd one means that a value is missing.
    if (argc < 2 || strcmp(argv[1], "write") != 0 || argc % 2 != 0) {
        return Usage();
    }
    std::map<std::string, std::string> opts;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strncmp(argv[i], "--", 2) != 0) {
            return Usage();
        }
        // The key is stored without its dashes, as WriteBlockFile looks it up; a repeated option
        // replaces the earlier value.
        opts[argv[i] + 2] = argv[i + 1];
    }
    return WriteBlockFile(opts);
}
