// glove-sim: a simulated glove on a pseudo-terminal. Prints the device path to
// open, then one line per command received, until interrupted.
#include "glove_simulator.h"
#include "synth_factory_params.h"

#include "glove_stream/glove_synth.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_quit{false};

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
                 "  --streaming          stream from power-up\n"
                 "  --legacy-info        device information in the 250-byte layout\n"
                 "  --corrupt-replies N  N copies with a bad checksum before each reply\n"
                 "  --split-replies N    each reply in N pieces, 30 ms apart\n"
                 "  --silent             take commands, answer nothing, never stream\n"
                 "  --disappear-after-ms N  close the terminal after N ms\n"
                 "  --moving-hand DIR    stream a moving hand; its calibration files go to DIR\n"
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

std::string describe(const tav::sim::ReceivedCommand& command)
{
    if (command.kind == tav::sim::ReceivedCommand::Kind::AtText) {
        return command.text;
    }
    if (command.kind == tav::sim::ReceivedCommand::Kind::Token) {
        return "channel handshake token";  // its value is a device secret: never printed
    }
    char text[64];
    std::snprintf(text, sizeof text, "frame 0x%04x, %d bytes%s", command.code, static_cast<int>(command.frame.size()),
                  command.checksumOk ? "" : ", bad checksum");
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    tav::sim::GloveSimulatorOptions options;
    tav::sim::ReplyShape shape;
    bool silent = false;
    bool oldFirmware = false;
    int bootTarget = 0;
    tav::sim::BootBehaviour boot;
    long disappearAfterMs = -1;
    std::string movingHandDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--hand" && hasValue) {
            const std::string hand = argv[++i];
            if (hand != "left" && hand != "right") {
                usage();
                return 2;
            }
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
        } else {
            usage();
            return 2;
        }
    }
    if (!movingHandDir.empty()) {
        try {
            auto hand = std::make_shared<glove_stream::GloveSynth>(
                glove_stream::movingHandSettings(options.identity.hand != 1));
            for (const std::string& path : hand->writeCalibFiles(movingHandDir)) {
                std::printf("calibration: %s\n", path.c_str());
            }
            options.sample = [hand](std::uint32_t sampleIndex) { return hand->sample(sampleIndex); };
            options.factoryParams = tav::sim::synthFactoryParams(*hand);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "glove-sim: cannot write the calibration files: %s\n", e.what());
            return 1;
        }
    }
    options.onCommand = [](const tav::sim::ReceivedCommand& command) {
        std::printf("command: %s\n", describe(command).c_str());
        std::fflush(stdout);
    };

    tav::sim::GloveSimulator glove(options);
    std::string error;
    if (!glove.start(&error)) {
        std::fprintf(stderr, "glove-sim: %s\n", error.c_str());
        return 1;
    }
    glove.setReplyShape(shape);
    glove.setSilent(silent);
    glove.setAnswersAt(!oldFirmware);
    glove.setBootBehaviour(bootTarget, boot);
    std::printf("%s\n", glove.devicePath().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const auto started = std::chrono::steady_clock::now();
    while (!g_quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (disappearAfterMs >= 0 &&
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(disappearAfterMs)) {
            glove.disappear();
            disappearAfterMs = -1;
            std::printf("disappeared\n");
            std::fflush(stdout);
        }
    }
    glove.stop();
    return 0;
}
