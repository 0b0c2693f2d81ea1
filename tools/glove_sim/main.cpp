// glove-sim: a simulated glove on a pseudo-terminal. Prints the device path to
// open, then one line per command received, until interrupted.
#include "glove_simulator.h"
#include "synth_factory_params.h"

#include "glove_stream/kinematic_hand.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

// Set by the signal handler and polled by main's loop, so a signal ends the wait after at most
// about one 20 ms sleep and the teardown runs on the main thread.
std::atomic<bool> g_quit{false};

// Only stores the flag: printing, locking or joining a thread is not allowed inside a signal
// handler.
void onSignal(int)
{
    g_quit = true;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: glove-sim [--hand left|right] [--streaming] [--legacy-info]\n"
                 "                 [--corrupt-replies N] [--split-replies N] [--silent]\n"
                 "                 [--disappear-after-ms N] [--moving-hand DIR] [--old-firmware]\n"
                 "                 [--calibration-steps] [--truth FILE] [--stable-path PATH] [--serial HEX]\n"
                 "  --streaming          stream from power-up\n"
                 "  --legacy-info        device information in the 250-byte layout\n"
                 "  --corrupt-replies N  N copies with a bad checksum before each reply\n"
                 "  --split-replies N    each reply in N pieces, 30 ms apart\n"
                 "  --silent             take commands, answer nothing, never stream\n"
                 "  --disappear-after-ms N  close the terminal after N ms\n"
                 "  --moving-hand DIR    stream a moving hand; its calibration files go to DIR\n"
                 "  --calibration-steps  the moving hand plays the guided basic calibration's steps\n"
                 "  --truth FILE         write the joint angles played, per packet number, to FILE\n"
                 "  --stable-path PATH   keep a symbolic link PATH to the terminal, re-created on restart\n"
                 "  --serial HEX         the glove's serial number, 24 hexadecimal digits\n"
                 "  --old-firmware       obey the stream-control AT commands without answering OK\n"
                 "  --print-firmware-settings  print the host settings (section firmware) that\n"
                 "                       match this glove's firmware, then exit\n"
                 "bootloader of the main controller (or of --boot-target 10+n, sensor node n):\n"
                 "  --boot-junk          answer GetSync with bytes that are no ack\n"
                 "  --drop-acks N        leave out N chunk acks\n"
                 "  --wrong-offset N     give N chunk acks another offset\n"
                 "  --crc-zero           report CRC 0\n"
                 "  --commit-refusals N  refuse N commits with 17\n"
                 "  --version-delay-ms N answer the version query N ms late\n");
}

// Text for the log line that onCommand prints. The two kinds with nothing more to show return
// first, and what is left is reported by code, size and checksum: code 0x88b8 in 12 bytes with a
// wrong checksum becomes "frame 0x88b8, 12 bytes, bad checksum".
std::string describe(const tav::sim::ReceivedCommand& command)
{
    if (command.kind == tav::sim::ReceivedCommand::Kind::AtText) {
        return command.text;
    }
    if (command.kind == tav::sim::ReceivedCommand::Kind::Token) {
        return "channel handshake token";  // its value is a device secret: never printed
    }
    // Even with eight code digits and an eleven-character size the text is 49 characters, so it
    // fits with its terminator.
    char text[64];
    std::snprintf(text, sizeof text, "frame 0x%04x, %d bytes%s", command.code, static_cast<int>(command.frame.size()),
                  command.checksumOk ? "" : ", bad checksum");
    return text;
}

// 24 hexadecimal digits, 8 per word.
bool parseSerial(const std::string& text, tav::DeviceSerial* serial)
{
    // Checking length and digits first keeps std::stoul below from throwing or from accepting a
    // sign, a space or an 0x prefix. On failure the serial is left untouched.
    if (text.size() != 24 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (std::size_t w = 0; w < 3; ++w) {
        // Eight hexadecimal digits fill 32 bits exactly, so the cast loses nothing. The leftmost
        // eight digits become words[0]: 00000001 0000000a ffffffff, written without spaces, gives
        // 1, 10 and 4294967295.
        serial->words[w] = static_cast<std::uint32_t>(std::stoul(text.substr(8 * w, 8), nullptr, 16));
    }
    return true;
}

}  // namespace

// Collects all options first, then builds the moving hand, starts the simulator, prints the device
// path and waits for a signal. Returns 2 for a bad command line, 1 when setup fails and 0
// otherwise.
int main(int argc, char** argv)
{
    tav::sim::GloveSimulatorOptions options;
    tav::sim::ReplyShape shape;
    bool silent = false;
    bool oldFirmware = false;
    int bootTarget = 0;
    tav::sim::BootBehaviour boot;
    // Negative means never; the main loop sets it back to -1 once the terminal has been closed.
    long disappearAfterMs = -1;
    std::string movingHandDir;
    bool calibrationSteps = false;
    std::string truthPath;
    std::string stablePath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails this test, matches no branch and ends
        // in the usage text with exit code 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--hand" && hasValue) {
            const std::string hand = argv[++i];
            if (hand != "left" && hand != "right") {
                usage();
                return 2;
            }
            // The moving hand is built only after the whole command line is read, so --hand may
            // come before or after --moving-hand.
            options.identity.hand = hand == "right" ? 1 : 0;
        } else if (arg == "--streaming") {
            options.streamingAtStart = true;
        } else if (arg == "--legacy-info") {
            options.deviceInfoPayloadBytes = tav::kDeviceInfoMinPayloadBytes;
        } else if (arg == "--corrupt-replies" && hasValue) {
            shape.corruptCopies = std::atoi(argv[++i]);
        } else if (arg == "--split-replies" && hasValue) {
            const int pieces = std::atoi(argv[++i]);
            // Device information replies are 262 bytes; cut them evenly.
            for (int p = 1; p < pieces; ++p) {
                // N pieces need N - 1 cuts: 3 gives offsets 87 and 174, while 0 or 1 gives none.
                // Multiplying before dividing keeps the rounding from adding up across the cuts.
                shape.pauseAt.push_back(262 * p / pieces);
            }
            shape.pauseMs = 30;
        } else if (arg == "--boot-target" && hasValue) {
            bootTarget = std::atoi(argv[++i]);
        } else if (arg == "--boot-junk") {
            boot.junkInsteadOfAck = true;
        } else if (arg == "--drop-acks" && hasValue) {
            boot.dropProgramAcks = std::atoi(argv[++i]);
        } else if (arg == "--wrong-offset" && hasValue) {
            boot.wrongOffsetAcks = std::atoi(argv[++i]);
        } else if (arg == "--crc-zero") {
            boot.crcZero = true;
        } else if (arg == "--commit-refusals" && hasValue) {
            boot.commitRefusals = std::atoi(argv[++i]);
        } else if (arg == "--version-delay-ms" && hasValue) {
            boot.versionReplyDelayMs = std::atoi(argv[++i]);
        } else if (arg == "--print-firmware-settings") {
            // Leaves from inside the parse loop, so no terminal is opened and later arguments are
            // not looked at.
            std::printf("aes_key=%s\nboot_guard=%s\nchannel_token=%s\n", tav::sim::kFirmwareKeyHex,
                        tav::sim::kBootGuardText, tav::sim::kChannelToken);
            return 0;
        } else if (arg == "--old-firmware") {
            oldFirmware = true;
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--disappear-after-ms" && hasValue) {
            disappearAfterMs = std::atol(argv[++i]);
        } else if (arg == "--moving-hand" && hasValue) {
            movingHandDir = argv[++i];
        } else if (arg == "--calibration-steps") {
            calibrationSteps = true;
        } else if (arg == "--truth" && hasValue) {
            truthPath = argv[++i];
        } else if (arg == "--stable-path" && hasValue) {
            stablePath = argv[++i];
        } else if (arg == "--serial" && hasValue) {
            if (!parseSerial(argv[++i], &options.identity.mainSerial)) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    // Both options act only through the moving hand set up below; without its directory they would
    // have no effect, so the combination is refused.
    if ((calibrationSteps || !truthPath.empty()) && movingHandDir.empty()) {
        usage();
        return 2;
    }
    if (!movingHandDir.empty()) {
        try {
            auto kinematic = std::make_shared<const glove_stream::KinematicHand>(
                options.identity.hand != 1,
                calibrationSteps ? glove_stream::HandScript::CalibrationSteps : glove_stream::HandScript::Movements);
            const glove_stream::GloveSynthSettings settings = glove_stream::kinematicHandSettings(kinematic);
            // One synth serves the calibration files, the packet sampler and the factory
            // parameters, so all three describe the same hand.
            auto hand = std::make_shared<glove_stream::GloveSynth>(settings);
            // These lines reach stdout before the device path, so a script that reads the path
            // must skip them.
            for (const std::string& path : hand->writeCalibFiles(movingHandDir)) {
                std::printf("calibration: %s\n", path.c_str());
            }
            std::shared_ptr<std::ofstream> truth;
            if (!truthPath.empty()) {
                // Shared because std::function needs a copyable callable and an ofstream cannot be
                // copied.
                truth = std::make_shared<std::ofstream>(truthPath, std::ios::trunc);
                // A failed open leaves the stream in a failed state, so this one test covers both
                // opening the file and writing the header.
                if (!(*truth << glove_stream::truthHeader(*kinematic) << '\n')) {
                    std::fprintf(stderr, "glove-sim: cannot write %s\n", truthPath.c_str());
                    return 1;
                }
            }
            const double rateHz = settings.rateHz;
            // Captures the shared pointers by value: the callback outlives this block and keeps
            // the hand and the truth file alive.
            options.sample = [hand, kinematic, truth, rateHz](std::uint32_t sampleIndex) {
                if (truth) {
                    *truth << glove_stream::truthRow(*kinematic, sampleIndex, rateHz) << '\n';
                    // Flushed per row so that the file can be read while the glove streams.
                    truth->flush();
                }
                return hand->sample(sampleIndex);
            };
            options.factoryParams = tav::sim::synthFactoryParams(*hand);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "glove-sim: cannot set up the moving hand: %s\n", e.what());
            return 1;
        }
    }
    options.onCommand = [](const tav::sim::ReceivedCommand& command) {
        std::printf("command: %s\n", describe(command).c_str());
        // stdout into a pipe is fully buffered, so without the flush a reading script would see
        // the commands late.
        std::fflush(stdout);
    };

    tav::sim::GloveSimulator glove(options);
    if (!stablePath.empty()) {
        glove.setStablePath(stablePath);
    }
    std::string error;
    if (!glove.start(&error)) {
        std::fprintf(stderr, "glove-sim: %s\n", error.c_str());
        return 1;
    }
    // Applied after start, which powers the glove up afresh, and before the path is printed, so a
    // host that waits for that line meets the glove as configured.
    glove.setReplyShape(shape);
    glove.setSilent(silent);
    glove.setAnswersAt(!oldFirmware);
    // The boot options fill a single behaviour, so one run shapes one target: the last
    // --boot-target given, or the main controller.
    glove.setBootBehaviour(bootTarget, boot);
    std::printf("%s\n", glove.devicePath().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto started = std::chrono::steady_clock::now();
    while (!g_quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Checked once per 20 ms sleep, so the terminal closes slightly late: a delay of 50 is met
        // on the third pass, at about 60 ms. A delay of 0 fires on the first pass.
        if (disappearAfterMs >= 0 &&
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(disappearAfterMs)) {
            glove.disappear();
            // Makes the close happen once; the process itself stays up until a signal arrives.
            disappearAfterMs = -1;
            std::printf("disappeared\n");
            std::fflush(stdout);
        }
    }
    // A second stop if the glove has already disappeared, since disappear calls stop itself.
    glove.stop();
    return 0;
}
