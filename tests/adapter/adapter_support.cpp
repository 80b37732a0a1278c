#include "adapter_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace adapter_test {

StdoutCapture::StdoutCapture() {
    // Text buffered before the capture must reach the real stdout, not the file.
    fflush(stdout);
    saved_ = dup(1);
    char name[] = "/tmp/adapter-stdout-XXXXXX";
    file_ = mkstemp(name);
    // The open descriptor keeps the nameless file alive; its storage goes once the last descriptor
    // is closed.
    unlink(name);
    dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() {
    Finish();
}

std::string StdoutCapture::Finish() {
    // saved_ is -1 after the first call, so the destructor does nothing after an explicit Finish,
    // and a second call returns an empty string.
    if (saved_ < 0) {
        return {};
    }
    // Must run while descriptor 1 still points at the file, or the last buffered text would escape
    // the capture.
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    std::string out;
    // Descriptor 1 shared this file offset, so it stands after the captured text until rewound.
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(file_);
    file_ = -1;
    return out;
}

TempDir::TempDir() {
    char name[] = "/tmp/adapter-test-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string &text, const std::string &needle) {
    size_t count = 0;
    // Each search resumes past the previous match, so matches do not overlap: "aa" occurs once in
    // "aaa".
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

namespace {

// A TCP socket bound to 127.0.0.1 with a kernel-chosen port.
int BindLoopback(uint16_t *port) {
    // Close-on-exec keeps commands started by Run from inheriting the socket and holding the port
    // after its owner closes it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    // sin_port is zero at bind, so getsockname is needed to learn the port the kernel picked.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        throw std::runtime_error("cannot bind on loopback");
    }
    *port = ntohs(sin.sin_port);
    return fd;
}

}  // namespace

Listener::Listener(int backlog) {
    fd = BindLoopback(&port);
    if (listen(fd, backlog) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
}

Listener::~Listener() {
    close(fd);
}

// Bound but never listening: connections are refused, while the held port cannot be handed to
// another listener.
RefusingPort::RefusingPort() { fd = BindLoopback(&port); }

RefusingPort::~RefusingPort() {
    close(fd);
}

int Run(const std::string &command) {
    const int status = system(command.c_str());
    // A command ended by a signal has no exit code and yields -1, as does a failed system call.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> TestKeys() {
    const char *dir = getenv("ADAPTER_TEST_KEYS");
    const std::string base = dir != nullptr ? dir : ADAPTER_TEST_KEYS_DIR;
    std::vector<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        const std::string path = base + "/key" + std::to_string(i) + ".pem";
        if (access(path.c_str(), R_OK) != 0) {
            throw std::runtime_error(path + " missing: run through ctest (fixture adapter_keys)");
        }
        keys.push_back(path);
    }
    return keys;
}

BlockFile MakeBlockFile(const TempDir &dir, const std::vector<std::string> &plaintexts, int wrap) {
    BlockFile file;
    file.keystore = dir.File("keystore.txt");
    file.path = dir.File("block");
    const std::string tool = SDB_BLOCKFILE_TOOL;
    if (Run(tool + " keystore " + file.keystore) != 0) {
        throw std::runtime_error("sdb-blockfile keystore failed");
    }
    const auto keys = TestKeys();
    std::string command = tool + " write --keystore " + file.keystore + " --out " + file.path;
    for (int i = 0; i < 3; ++i) {
        const std::string plain = dir.File("plain" + std::to_string(i));
        // at() throws when fewer than three plaintexts are given; extra ones are ignored.
        WriteFile(plain, plaintexts.at(static_cast<size_t>(i)));
        command += " --block" + std::to_string(i) + " " + plain;
        command += " --key" + std::to_string(i) + " " + keys[static_cast<size_t>(i)];
    }
    // Zero or a negative wrap leaves the option out, so the tool's own default applies.
    if (wrap > 0) {
        command += " --wrap " + std::to_string(wrap);
    }
    if (Run(command) != 0) {
        throw std::runtime_error("sdb-blockfile write failed");
    }
    file.text = ReadFile(file.path);
    return file;
}

OST_CONN_ADDR_S Addr(const char *ip, uint16_t port) {
    OST_CONN_ADDR_S a;
    memset(&a, 0, sizeof(a));
    a.usPort = port;
    strcpy(reinterpret_cast<char *>(a.szIpAdress), ip);
    return a;
}

}  // namespace adapter_test
