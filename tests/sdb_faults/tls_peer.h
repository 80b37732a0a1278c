// HTTPS for the sweep: nginx serving a directory over TLS with a throwaway
// certificate for 127.0.0.1, and the host's secure-socket members on
// OpenSSL, verifying that certificate.
#pragma once

#include <cstdint>
#include <string>

#include "fixtures.h"
#include "sdbupdate.h"

namespace faults {

class TlsNginx {
  public:
    TlsNginx();
    ~TlsNginx();
    bool ok() const { return port_ != 0; }
    const std::string &error() const { return error_; }
    uint16_t port() const { return port_; }
    void Put(const std::string &path, const std::string &content) const;
    // The table's four secure-socket members, trusting this server only.
    void AddSecureSockets(OST_BASECALLBACK_S *table) const;

  private:
    fixtures::TempDir dir_;
    fixtures::Process process_;
    uint16_t port_ = 0;
    std::string error_;
};

}  // namespace faults
