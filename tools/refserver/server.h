// The server side of the update protocol: HTTP POST exchanges on one TCP
// connection each, a security channel that hands out sessions, business
// answers under the session key, and faults injected per exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "crypto.h"
#include "request.h"
#include "scenario.h"

namespace refserver {

struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::optional<RsaKey> key0;  // signs channel-0 answers
    std::optional<RsaKey> key2;  // opens requests, signs channel-2 answers
    Scenario scenario;
    std::string log_path;
    bool serial = false;
    int idle_timeout_ms = 60000;
};

class Server {
  public:
    explicit Server(Config config);
    ~Server();

    bool Listen(std::string *error);
    uint16_t port() const { return port_; }
    const std::string &host() const { return config_.host; }
    // Serves until Stop(); returns once every connection has ended.
    void Run();
    // Safe from a signal handler.
    void Stop();

    struct Session {
        uint8_t key[16];
    };

  private:
    void Serve(int fd, int conn_no, const std::string &peer);
    Fault *MatchFault(const std::string &exchange, int conn_no);
    void WriteLog(const std::string &line);

    Config config_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> next_conn_{0};

    // Connection threads; only Run touches the list.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapWorkers(bool all);
    std::list<Worker> workers_;

    std::mutex mutex_;  // guards everything below
    std::map<std::string, Session> sessions_;
    FILE *log_ = nullptr;

    friend class Exchange;
};

}  // namespace refserver
