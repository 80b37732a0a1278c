#include "hook.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char **environ;

namespace sdbcli {

namespace {

// Variables that carry a secret of the command's (the proxy password above
// all): the hook is another program and gets none of them.
bool IsSecret(const std::string &name) {
    if (name.rfind("SDBUPDATE_", 0) != 0) {
        return false;
    }
    for (const char *word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN", "CREDENTIAL"}) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

HookOutcome RunHook(const std::string &command,
                    const std::vector<std::pair<std::string, std::string>> &variables) {
    HookOutcome out;
    // The environment is built before the fork: the child only execs.
    std::vector<std::string> env;
    std::set<std::string> names;
    for (const auto &[name, value] : variables) {
        env.push_back(name + "=" + value);
        names.insert(name);
    }
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const char *eq = std::strchr(*e, '=');
        const std::string name =
            eq == nullptr ? std::string(*e) : std::string(*e, static_cast<size_t>(eq - *e));
        if (eq != nullptr && names.count(name) == 0 && !IsSecret(name)) {
            env.emplace_back(*e);
        }
    }
    std::vector<char *> envp;
    for (std::string &s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};

    const pid_t pid = fork();
    if (pid < 0) {
        out.text = std::string("could not be started: ") + std::strerror(errno);
        return out;
    }
    if (pid == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execve("/bin/sh", const_cast<char **>(argv), envp.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            out.text = std::string("could not be waited for: ") + std::strerror(errno);
            return out;
        }
    }
    out.ran = true;
    if (WIFEXITED(st)) {
        out.status = WEXITSTATUS(st);
        out.text = "exited with status " + std::to_string(out.status);
    } else {
        out.status = 128 + WTERMSIG(st);
        out.text = "was killed by signal " + std::to_string(WTERMSIG(st));
    }
    return out;
}

}  // namespace sdbcli
