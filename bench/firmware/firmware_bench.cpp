// The two firmware hot spots: parsing every byte an upgrade receives, and checking
// a .firmware file on the GUI thread when an upgrade starts.
#include "update/firmware/boot_reply_parser.h"
#include "update/firmware/firmware_file.h"

#include "firmware_fixture.h"
#include "glove_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Program acks, CRC replies and line noise, as an upgrade's receive side sees them.
QByteArray mixedStream()
{
    std::mt19937 random(5);
    QByteArray stream;
    while (stream.size() < (1 << 20)) {
        QByteArray payload(8 + static_cast<int>(random() % 24), '\0');
        for (char& byte : payload) {
            byte = static_cast<char>(random());
        }
        // A program ack (0x753D) with a good CRC.
        QByteArray frame("\xAA\x55\x3D\x75", 4);
        frame.append(static_cast<char>(payload.size())).append('\0').append(payload);
        const quint32 crc = tav::fw::crc32(1, frame.constData(), static_cast<unsigned>(frame.size()));
        for (int i = 0; i < 4; ++i) {
            frame.append(static_cast<char>(crc >> (8 * i)));
        }
        stream += frame;
        for (int noise = static_cast<int>(random() % 64); noise > 0; --noise) {
            stream.append(static_cast<char>(random()));
        }
    }
    return stream;
}

void BM_BootReplyParserFeed(benchmark::State& state)
{
    const QByteArray stream = mixedStream();
    tav::fw::BootReplyParser parser;
    tav::fw::BootReply reply;
    std::int64_t replies = 0;
    for (auto _ : state) {
        for (const char byte : stream) {
            replies += parser.feed(static_cast<quint8>(byte), &reply) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(replies);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["replies"] = static_cast<double>(replies) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BootReplyParserFeed)->Unit(benchmark::kMillisecond);

void BM_ValidateFirmwareFile256KiB(benchmark::State& state)
{
    QTemporaryDir dir;
    QCoreApplication::setOrganizationName(QStringLiteral("KestraneBench"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    tav::sim::storeHostFirmwareSettings();
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bench.firmware"));
    // 16 KiB ahead of an image that fills the whole staging area.
    tav::fw::fixture::writeFile(path, tav::fw::fixture::encryptFirmware(
                                          tav::fw::fixture::syntheticPlaintext({256 * 1024, 16 * 1024})));
    tav::fw::FirmwareImageInfo info;
    for (auto _ : state) {
        if (!tav::fw::validateFirmwareFile(path, &info, nullptr)) {
            state.SkipWithError("the synthetic file was refused");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 256 * 1024);
}
BENCHMARK(BM_ValidateFirmwareFile256KiB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
