/*
 * Opens a pseudo-terminal pair and runs a thread that writes back whatever arrives on the master
 * side. A peer opens devicePath(), which start() fills in, as if it were a serial port. The thread
 * and both descriptors last until stop(), which the destructor also calls.
 */
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tav::sim {

// A serial device that is not a glove: it sends back every byte it receives.
class EchoDevice {
public:
    ~EchoDevice() { stop(); }

    bool start(std::string* error)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || !ptsname(master_)) {
            *error = std::string("pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        path_ = ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
            *error = std::string("terminal: ") + std::strerror(errno);
            return false;
        }
        // Raw mode turns off the terminal's own echo and newline handling, so the peer gets each
        // byte back once and unchanged.
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        thread_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd pfd{master_, POLLIN, 0};
                if (::poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLIN)) {
                    const ssize_t got = ::read(master_, buffer, sizeof buffer);
                    if (got > 0 && ::write(master_, buffer, static_cast<std::size_t>(got)) < 0) {
                        break;
                    }
                }
            }
        });
        return true;
    }

    void stop()
    {
        // The thread waits at most 10 ms per poll before it looks at this flag. Joining before the
        // closes keeps it from using a closed descriptor.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    std::string devicePath() const { return path_; }

private:
    int master_ = -1;
    // Held open so that the master does not see a hangup when the peer closes the path.
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tav::sim
