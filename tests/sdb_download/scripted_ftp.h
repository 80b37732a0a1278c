// A scripted FTP server for replies no real server gives: a control
// connection answering the client's command sequence from a script, and a
// data peer sending the package once RETR was answered.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_peer.h"

namespace dltest {

using sdbtest::ScriptedPeer;

// Control connection script: greeting, login, then CWD/TYPE/SIZE/PASV/REST/
// RETR answered from the fields below; the data peer sends the body.
struct FtpScript {
    std::string greeting = "220 ready\r\n";
    std::string user_reply = "331 password\r\n";
    std::string rest_reply = "350 ok\r\n";
    std::string pasv_format = "227 Entering Passive Mode (10,0,0,9,%d,%d).\r\n";
    // Empty: "213 " and the package's size.
    std::string size_reply;
    // Set: writes the greeting itself (an endless one, say) instead of
    // `greeting`; false ends the session.
    std::function<bool(int fd)> greeter;
    std::string package;
    size_t data_limit = std::string::npos;  // bytes sent per data connection
    bool pasv_names_control = false;        // PASV answers the control port
    std::string data_prefix;                // sent on the data connection before the body
    std::mutex mu;
    std::vector<std::string> commands;
    size_t rest = 0;
    std::atomic<bool> retr_ready{false};
};

class ScriptedFtp {
  public:
    explicit ScriptedFtp(FtpScript &s)
        : script_(s),
          data_([this](int fd, int) {
              // The client connects before it sends REST and RETR: wait for
              // the RETR, or for the client to give the connection up.
              for (int i = 0; i < 5000 && !script_.retr_ready.exchange(false); ++i) {
                  pollfd p{fd, POLLIN, 0};
                  char c;
                  if (poll(&p, 1, 1) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
                      return;
                  }
              }
              size_t from;
              {
                  std::lock_guard<std::mutex> lock(script_.mu);
                  from = script_.rest;
              }
              std::string body = script_.package.substr(std::min(from, script_.package.size()));
              if (body.size() > script_.data_limit) {
                  body.resize(script_.data_limit);
              }
              ScriptedPeer::Send(fd, script_.data_prefix + body);
          }),
          ctrl_([this](int fd, int) { Control(fd); }) {}
    uint16_t port() const { return ctrl_.port(); }

  private:
    bool SendGreeting(int fd) {
        ScriptedPeer::Send(fd, script_.greeting);
        return true;
    }
    void Control(int fd) {
        if (script_.greeter ? !script_.greeter(fd) : !SendGreeting(fd)) {
            return;
        }
        for (;;) {
            std::string line = ScriptedPeer::ReadLine(fd);
            if (line.empty()) {
                return;
            }
            line.resize(line.size() - 2);
            {
                std::lock_guard<std::mutex> lock(script_.mu);
                script_.commands.push_back(line);
            }
            const std::string cmd = line.substr(0, line.find(' '));
            if (cmd == "USER") {
                ScriptedPeer::Send(fd, script_.user_reply);
            } else if (cmd == "PASS") {
                ScriptedPeer::Send(fd, "230 in\r\n");
            } else if (cmd == "CWD") {
                ScriptedPeer::Send(fd, "250 ok\r\n");
            } else if (cmd == "TYPE") {
                ScriptedPeer::Send(fd, "200 ok\r\n");
            } else if (cmd == "SIZE") {
                ScriptedPeer::Send(fd,
                                   script_.size_reply.empty()
                                       ? "213 " + std::to_string(script_.package.size()) + "\r\n"
                                       : script_.size_reply);
            } else if (cmd == "PASV") {
                char buf[128];
                const uint16_t pasv = script_.pasv_names_control ? ctrl_.port() : data_.port();
                std::snprintf(buf, sizeof(buf), script_.pasv_format.c_str(), pasv / 256,
                              pasv % 256);
                std::lock_guard<std::mutex> lock(script_.mu);
                script_.rest = 0;
                ScriptedPeer::Send(fd, buf);
            } else if (cmd == "REST") {
                std::lock_guard<std::mutex> lock(script_.mu);
                if (script_.rest_reply.rfind("350", 0) == 0) {
                    script_.rest = std::stoul(line.substr(5));
                }
                ScriptedPeer::Send(fd, script_.rest_reply);
            } else if (cmd == "RETR") {
                script_.retr_ready = true;
                ScriptedPeer::Send(fd, "150 sending\r\n");
            } else {
                ScriptedPeer::Send(fd, "502 no\r\n");
            }
        }
    }

    FtpScript &script_;
    ScriptedPeer data_;
    ScriptedPeer ctrl_;
};

}  // namespace dltest
