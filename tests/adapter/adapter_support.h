// Test helpers for the adapter: standard-output capture, temporary
// directories, loopback peers and generated block files.
#ifndef TESTS_ADAPTER_SUPPORT_H
#define TESTS_ADAPTER_SUPPORT_H

#include <stdint.h>

#include "sdbupdate.h"

#include <string>
#include <vector>

namespace adapter_test {

// Redirects file descriptor 1 into a temporary file until Finish().
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Finish();

  private:
    int saved_ = -1;
    int file_ = -1;
};

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &data);
std::string ReadFile(const std::string &path);
// Number of non-overlapping occurrences of needle in text.
size_t Count(const std::string &text, const std::string &needle);

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port.
struct Listener {
    explicit Listener(int backlog = 8);
    ~Listener();
    int fd = -1;
    uint16_t port = 0;
};

// A port on 127.0.0.1 held by a bound socket that never listens: connects
// to it are refused, and no other test can take it meanwhile.
struct RefusingPort {
    RefusingPort();
    ~RefusingPort();
    int fd = -1;
    uint16_t port = 0;
};

// A peer address as the socket callbacks take it.
OST_CONN_ADDR_S Addr(const char *ip, uint16_t port);

// Runs a shell command; its exit status.
int Run(const std::string &command);

// The three RSA key files the ctest fixture generated (PEM, private keys).
std::vector<std::string> TestKeys();

// Block file content made by the block-file tool under a fresh key store.
struct BlockFile {
    std::string keystore;  // path of the key store
    std::string path;      // path of the block file
    std::string text;      // its content
};
BlockFile MakeBlockFile(const TempDir &dir, const std::vector<std::string> &plaintexts,
                        int wrap = 0);

}  // namespace adapter_test

#endif
