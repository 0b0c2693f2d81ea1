// latency-receiver: receives the hand datagrams of consecutive UDP routes on 127.0.0.1 and
// measures, per datagram, the time from the host stamp in its header (the steady clock at the
// serial read that brought the packet) to its arrival here. Prints one summary line when done.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Shorter datagrams are dropped in main before any field is read. The host stamp ends at byte 12 +
// 8 = 20, so both header reads stay inside these 24 bytes.
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kFrameCounterOffset = 8;
// Not a multiple of 8, so the 64-bit stamp may lie unaligned in the buffer; main copies it out
// with memcpy instead of reading through a cast pointer.
constexpr std::size_t kTimeOffset = 12;
// A header time further than this from now is no host stamp (a device time, say).
constexpr std::int64_t kPlausibleNs = 1'000'000'000;
constexpr int kMaxRoutes = 8;

void usage()
{
    std::fprintf(stderr,
                 "usage: latency-receiver [--port FIRST] [--routes N] [--warmup-s S] [--seconds S]\n"
                 "                        [--idle-s S] [--samples FILE]\n"
                 "  --port FIRST   first UDP port (default 15101); route i listens on FIRST + i\n"
                 "  --routes N     number of routes (default 4, at most 8)\n"
                 "  --warmup-s S   datagrams in the first S seconds after the first one are not\n"
                 "                 counted (default 3)\n"
                 "  --seconds S    seconds measured after the warm-up (default 60)\n"
                 "  --idle-s S     give up when nothing arrives for S seconds (default 30)\n"
                 "  --samples FILE one row per counted datagram: route, frame number, latency in\n"
                 "                 microseconds at the socket and in this process\n"
                 "Prints: datagrams, then p50 p90 p99 p99.9 max in milliseconds in this process, then\n"
                 "the same at the socket (kernel receive time), then datagrams without a host stamp.\n");
}

// Folds seconds and nanoseconds into one signed 64-bit count, so that times can be subtracted
// directly. The seconds are widened before the multiplication to keep the product in 64 bits.
std::int64_t clockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Both latencies start from the same host stamp, so processNs minus socketNs is about the time the
// datagram waited between the kernel and this process. They are equal when the kernel gave no
// receive time.
struct Sample {
    int route;
    std::uint32_t frame;
    std::int64_t socketNs;   // kernel receive time minus the host stamp
    std::int64_t processNs;  // time recv returned minus the host stamp
};

// Nearest-rank percentile of sorted values, in milliseconds.
double percentileMs(const std::vector<std::int64_t>& sorted, double p)
{
    // Without this exit, size() - 1 below would wrap round to a huge index.
    if (sorted.empty()) {
        return 0.0;
    }
    // Adding 0.5 before the cut to an integer rounds to the nearest index. With 10 values, p 50
    // gives 4.5 + 0.5 = 5, the sixth value, and p 90 gives 8.1 + 0.5, cut to index 8.
    const std::size_t rank = std::size_t(p / 100.0 * double(sorted.size() - 1) + 0.5);
    return double(sorted[std::min(rank, sorted.size() - 1)]) / 1e6;
}

// Takes its own copy because it sorts. The last percentile, 100, picks the final sorted value,
// which is the maximum of the summary line.
void printDistribution(std::vector<std::int64_t> values)
{
    std::sort(values.begin(), values.end());
    for (double p : {50.0, 90.0, 99.0, 99.9, 100.0}) {
        std::printf(" %.3f", percentileMs(values, p));
    }
}

int bindRoute(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    // Asks the kernel to attach its receive time to each datagram, which receive() picks out of
    // the control data. If the option is refused, the time stays 0 and main falls back to the
    // process time.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One datagram from fd; false when none could be read. kernelRealNs is the socket's receive
// time on the real-time clock, 0 when the kernel gave none.
bool receive(int fd, std::uint8_t* buffer, std::size_t capacity, std::size_t* size, std::int64_t* kernelRealNs)
{
    iovec io{buffer, capacity};
    // Room for one control message holding a timespec, header and padding included, aligned so
    // that the CMSG macros can read headers in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Not waiting lets main call this until the socket is empty. A blocking call would hang on the
    // drained socket and hold up the end and idle checks.
    const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
    // An empty datagram gives 0, not an error: it returns true with size 0, and main then drops it
    // as too short.
    if (got < 0) {
        return false;
    }
    *size = std::size_t(got);
    *kernelRealNs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            // Copied bytewise because CMSG_DATA is not guaranteed to be aligned for a timespec.
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            *kernelRealNs = std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        }
    }
    return true;
}

}  // namespace

// Runs in three stages: parse and check the options, bind one socket per route, then poll and
// collect samples until the window ends or the input goes quiet. Files and statistics wait until
// after the loop, so they add nothing to the measured latencies.
int main(int argc, char** argv)
{
    int firstPort = 15101;
    int routes = 4;
    double warmupS = 3.0;
    double seconds = 60.0;
    double idleS = 30.0;
    std::string samplesPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so a lone last argument ends in the usage text and exit code
        // 2.
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--port") {
            firstPort = std::atoi(value);
        } else if (arg == "--routes") {
            routes = std::atoi(value);
        } else if (arg == "--warmup-s") {
            warmupS = std::atof(value);
        } else if (arg == "--seconds") {
            seconds = std::atof(value);
        } else if (arg == "--idle-s") {
            idleS = std::atof(value);
        } else if (arg == "--samples") {
            samplesPath = value;
        } else {
            usage();
            return 2;
        }
    }
    // The last port used is firstPort + routes - 1, so a sum of 65536 is still allowed: 65532 with
    // 4 routes ends at 65535. Text that atoi or atof cannot read becomes 0, which this check
    // rejects for port, routes and seconds.
    if (routes < 1 || routes > kMaxRoutes || firstPort < 1 || firstPort + routes > 65536 || seconds <= 0) {
        usage();
        return 2;
    }

    // The position in this list is the route number; the poll loop and the samples both rely on
    // that.
    std::vector<pollfd> fds;
    for (int r = 0; r < routes; ++r) {
        const int fd = bindRoute(firstPort + r);
        if (fd < 0) {
            std::fprintf(stderr, "latency-receiver: cannot bind 127.0.0.1:%d: %s\n", firstPort + r,
                         std::strerror(errno));
            return 1;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    std::printf("listening on 127.0.0.1:%d..%d\n", firstPort, firstPort + routes - 1);
    // Standard output is buffered when it goes to a pipe, so the flush lets a waiting program see
    // that the sockets are bound.
    std::fflush(stdout);

    std::vector<Sample> samples;
    // Room for 2000 datagrams a second, 120000 for the default 60 s, so that the list need not be
    // moved during the measurement below that rate.
    samples.reserve(std::size_t(seconds * 2000));
    // Zero means that no datagram with a plausible stamp has arrived yet; warm-up and measurement
    // both count from this time.
    std::int64_t firstArrivalNs = 0;
    // Starts at the current time so that the idle limit also applies when nothing ever arrives.
    std::int64_t lastArrivalNs = clockNs(CLOCK_MONOTONIC);
    std::uint64_t withoutHostStamp = 0;
    const std::int64_t warmupNs = std::int64_t(warmupS * 1e9);
    const std::int64_t endNs = warmupNs + std::int64_t(seconds * 1e9);
    std::uint8_t buffer[2048];
    for (;;) {
        // The 100 ms limit brings the loop round to the end and idle checks even while the sockets
        // are silent.
        const int ready = ::poll(fds.data(), fds.size(), 100);
        const std::int64_t nowNs = clockNs(CLOCK_MONOTONIC);
        if (firstArrivalNs != 0 && nowNs - firstArrivalNs >= endNs) {
            break;
        }
        if (nowNs - lastArrivalNs > std::int64_t(idleS * 1e9)) {
            std::fprintf(stderr, "latency-receiver: nothing arrived for %.0f s\n", idleS);
            break;
        }
        if (ready <= 0) {
            continue;
        }
        for (int r = 0; r < routes; ++r) {
            if (!(fds[std::size_t(r)].revents & POLLIN)) {
                continue;
            }
            std::size_t size = 0;
            std::int64_t kernelRealNs = 0;
            // Drains the socket, since poll reports that data is waiting and not how many
            // datagrams there are.
            while (receive(fds[std::size_t(r)].fd, buffer, sizeof buffer, &size, &kernelRealNs)) {
                // Read straight after the receive call, so that decoding this datagram is not part
                // of its own latency.
                const std::int64_t arrivalNs = clockNs(CLOCK_MONOTONIC);
                // The kernel stamps on the real-time clock: moved onto the steady one with the
                // offset between the two taken now, which no clock adjustment moves in microseconds.
                const std::int64_t offsetNs = clockNs(CLOCK_REALTIME) - arrivalNs;
                lastArrivalNs = arrivalNs;
                // A short datagram has already reset the idle timer above, but it is not counted
                // as one without a host stamp.
                if (size < kHeaderBytes) {
                    continue;
                }
                std::uint32_t frame = 0;
                std::uint64_t stampNs = 0;
                std::memcpy(&frame, buffer + kFrameCounterOffset, sizeof frame);
                std::memcpy(&stampNs, buffer + kTimeOffset, sizeof stampNs);
                const std::int64_t processNs = arrivalNs - std::int64_t(stampNs);
                // Only latencies from 0 to 1 s pass. The rest are counted apart and do not start
                // the warm-up, so a sender without host stamps cannot open the measuring window.
                if (processNs < 0 || processNs > kPlausibleNs) {
                    ++withoutHostStamp;
                    continue;
                }
                if (firstArrivalNs == 0) {
                    firstArrivalNs = arrivalNs;
                }
                if (arrivalNs - firstArrivalNs < warmupNs) {
                    continue;
                }
                // Subtracting the offset puts the kernel time on the steady clock. With steady
                // time 5000, real time 1005000 and kernel time 1004600, the offset is 1000000 and
                // the arrival 4600; a stamp of 3000 then gives 1600 at the socket and 2000 in the
                // process.
                const std::int64_t socketNs = kernelRealNs != 0 ? kernelRealNs - offsetNs - std::int64_t(stampNs) : processNs;
                samples.push_back({r, frame, socketNs, processNs});
            }
        }
    }

    if (!samplesPath.empty()) {
        if (FILE* out = std::fopen(samplesPath.c_str(), "w")) {
            std::fprintf(out, "route,frame,socket_us,process_us\n");
            for (const Sample& s : samples) {
                std::fprintf(out, "%d,%" PRIu32 ",%.1f,%.1f\n", s.route, s.frame, double(s.socketNs) / 1e3,
                             double(s.processNs) / 1e3);
            }
            std::fclose(out);
        } else {
            // A file that cannot be opened costs just the rows: the summary is still printed and
            // the exit code does not change.
            std::fprintf(stderr, "latency-receiver: cannot write %s\n", samplesPath.c_str());
        }
    }
    std::vector<std::int64_t> process;
    std::vector<std::int64_t> socket;
    for (const Sample& s : samples) {
        process.push_back(s.processNs);
        socket.push_back(s.socketNs);
    }
    std::printf("datagrams %zu process_ms", samples.size());
    printDistribution(process);
    std::printf(" socket_ms");
    printDistribution(socket);
    std::printf(" no_host_stamp %" PRIu64 "\n", withoutHostStamp);
    for (const pollfd& p : fds) {
        ::close(p.fd);
    }
    // A run without a single counted datagram exits with 1, so a calling script can tell it from a
    // measurement.
    return samples.empty() ? 1 : 0;
}
