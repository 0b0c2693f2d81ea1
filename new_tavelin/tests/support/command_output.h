#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tav::test {

// Runs a shell command (an independent reader of our files) and collects what it prints.
struct CommandOutput {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string text;
};

inline CommandOutput runCommand(const std::string& command)
{
    CommandOutput out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        out.text.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace tav::test
