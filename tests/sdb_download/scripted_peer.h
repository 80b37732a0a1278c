// A scripted TCP peer on a loopback port for the faults a real server
// cannot be made to produce: each accepted connection is handed, with its
// index, to the test's handler on the peer's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace sdbtest {

class ScriptedPeer {
  public:
    using Handler = std::function<void(int fd, int index)>;
    explicit ScriptedPeer(Handler handler) : handler_(std::move(handler)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listen_, 16);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    int connections() const { return count_; }

    // Reads up to and including the empty line of a request header.
    static std::string ReadHeader(int fd) {
        std::string h;
        char c;
        while (h.size() < 65536 && recv(fd, &c, 1, 0) == 1) {
            h += c;
            if (h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0) {
                break;
            }
        }
        return h;
    }
    // Reads one CR LF line (an FTP command).
    static std::string ReadLine(int fd) {
        std::string l;
        char c;
        while (l.size() < 4096 && recv(fd, &c, 1, 0) == 1) {
            l += c;
            if (c == '\n') {
                break;
            }
        }
        return l;
    }
    static void Send(int fd, const std::string &s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            off += static_cast<size_t>(n);
        }
    }

  private:
    void Run() {
        while (!stop_) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            const int index = count_++;
            handler_(fd, index);
            close(fd);
        }
    }

    Handler handler_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

}  // namespace sdbtest
