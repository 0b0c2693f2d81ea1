// The tactile readers hold their session's mutex while a chunk is parsed, and the GUI
// thread copies the status under the same mutex every 33 ms; the canvas repaints on
// that tick. These measure the chunk work, the repaint and the stop of a reader.
#include "huaweike_packets.h"
#include "pty_device.h"
#include "tactile/fisensor/frame_assembler.h"
#include "tactile/fisensor/serial_session.h"
#include "tactile/fisensor/tactile_canvas.h"
#include "tactile/huaweike/frame_parser.h"
#include "tactile/huaweike/serial_session.h"
#include "tactile/serial_reader.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

namespace {

// The size of one push in the chunk benchmarks; their streams are built to hold at least 64 of
// these.
constexpr std::size_t kChunkBytes = 8192;

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Median and 99th percentile of per-iteration times, as counters in microseconds.
void reportPercentiles(benchmark::State& state, std::vector<double> timesUs)
{
    // The empty case must leave here: size() - 1 below is unsigned and would wrap to a huge index.
    if (timesUs.empty()) {
        return;
    }
    std::sort(timesUs.begin(), timesUs.end());
    // The cast rounds the index down. For 1000 times, 0.5 * 999 gives index 499 and 0.99 * 999
    // gives index 989.
    const auto at = [&](double q) { return timesUs[static_cast<std::size_t>(q * (timesUs.size() - 1))]; };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}

// Appends whole encoded frames of random taxels until the length is reached, so the result ends on
// a frame boundary and can exceed the request by less than one frame. The fixed seed gives the
// same stream on each run.
std::vector<std::uint8_t> validStream(std::size_t bytes)
{
    std::vector<std::uint8_t> stream;
    fisensor::TaxelFrame taxels{};
    std::mt19937 random(3);
    while (stream.size() < bytes) {
        for (auto& t : taxels) {
            t = static_cast<std::uint8_t>(random());
        }
        const auto frame = fisensor::encodeFrame(taxels);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

// Start pairs everywhere and never a valid end: every candidate fails and resyncs.
std::vector<std::uint8_t> resyncGarbage(std::size_t bytes)
{
    std::vector<std::uint8_t> stream(bytes);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < bytes; ++i) {
        // In each group of 97 bytes the first two are the start pair 0xAA 0x55 and the other 95
        // lie below 0xA0. So 0xAA occurs nowhere but in a start pair, and the number of false
        // starts is set by the spacing alone.
        stream[i] = (i % 97 == 0) ? 0xAA : (i % 97 == 1) ? 0x55 : static_cast<std::uint8_t>(random() % 0xA0);
    }
    return stream;
}

void assemble(benchmark::State& state, const std::vector<std::uint8_t>& stream)
{
    // The assembler lives across iterations, so bytes left unfinished at the end of one pass are
    // continued by the start of the next.
    fisensor::FrameAssembler assembler;
    fisensor::TaxelFrame newest{};
    const fisensor::FrameAssembler::FrameCallback keep = [&](const fisensor::TaxelFrame& f) { newest = f; };
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kChunkBytes) {
            // The last chunk may be shorter: a stream of whole frames need not be a multiple of
            // 8192 bytes, and min keeps the read inside it.
            assembler.push(stream.data() + at, std::min(kChunkBytes, stream.size() - at), keep);
        }
        benchmark::DoNotOptimize(newest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_FiSensorAssembleValidFrames(benchmark::State& state)
{
    assemble(state, validStream(1 << 20));
}
BENCHMARK(BM_FiSensorAssembleValidFrames);

void BM_FiSensorAssembleResyncGarbage(benchmark::State& state)
{
    assemble(state, resyncGarbage(1 << 20));
}
BENCHMARK(BM_FiSensorAssembleResyncGarbage);

// The reader's work under the mutex for one 8192-byte chunk of valid frames.
void BM_FiSensorMutexHoldPerChunk(benchmark::State& state)
{
    const std::vector<std::uint8_t> stream = validStream(kChunkBytes * 64);
    std::mutex mutex;
    fisensor::SessionStatus status;
    fisensor::FrameAssembler assembler;
    // The callback is called from push, so the frame copy and the clock read happen with the mutex
    // held and count towards the hold time. When a chunk completes several frames, the last one
    // overwrites the others.
    const fisensor::FrameAssembler::FrameCallback keepNewest = [&](const fisensor::TaxelFrame& frame) {
        status.frame = frame;
        status.lastFrameNs = tactile::steadyNowNs();
    };
    std::vector<double> timesUs;
    std::size_t at = 0;
    for (auto _ : state) {
        // The clock starts before the lock is taken and is read again after the inner scope has
        // released it, so the time includes locking and unlocking. No other thread competes for
        // this mutex, so there is no waiting in it.
        const auto begin = Clock::now();
        {
            std::lock_guard lock(mutex);
            status.bytesReceived += kChunkBytes;
            assembler.push(stream.data() + at, kChunkBytes, keepNewest);
            // The assembler's counters are running totals, so they are assigned; adding them would
            // count earlier chunks again.
            status.frames = assembler.frames;
            status.trailerErrors = assembler.trailerErrors;
            status.droppedBytes = assembler.droppedBytes;
        }
        timesUs.push_back(microseconds(Clock::now() - begin));
        at = (at + kChunkBytes) % stream.size();
    }
    reportPercentiles(state, std::move(timesUs));
}
BENCHMARK(BM_FiSensorMutexHoldPerChunk);

// Creates the one QApplication on first use and returns the same one afterwards, since widgets
// need it and a process may hold only one. QApplication keeps references to argc and argv, so
// these are static as well. The platform variable must be set before construction; a value already
// in the environment is kept.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "tactile_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication app(argc, argv);
    return app;
}

// Both hands live with many contacts, hand mode (halos), 960 x 600.
void BM_FiSensorCanvasRepaint(benchmark::State& state)
{
    application();
    fisensor::TactileCanvas canvas;
    canvas.resize(960, 600);
    std::array<fisensor::HandView, 2> hands;
    for (int h = 0; h < 2; ++h) {
        hands[h].live = true;
        hands[h].framesPerSecond = 133;
        for (std::size_t i = 0; i < fisensor::kTaxelCount; ++i) {
            // Since 37 is odd, the pattern runs through all 256 values before it repeats, and h *
            // 11 shifts the second hand. Taxel 7 gets 259 % 256 = 3 on the first hand and 14 on
            // the second.
            hands[h].frame[i] = static_cast<std::uint8_t>((i * 37 + h * 11) % 256);
        }
    }
    canvas.setHands(hands, 5);
    canvas.setMatrixMode(state.range(0) != 0);
    // The image is allocated once, outside the timing, in a format that QPainter draws to
    // efficiently.
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> timesUs;
    for (auto _ : state) {
        const auto begin = Clock::now();
        // render() paints straight into the image before it returns, so the time covers the
        // painting and no wait for the event loop.
        canvas.render(&image);
        timesUs.push_back(microseconds(Clock::now() - begin));
    }
    reportPercentiles(state, std::move(timesUs));
}
BENCHMARK(BM_FiSensorCanvasRepaint)->Arg(0)->Arg(1)->ArgName("matrix")->Unit(benchmark::kMillisecond);

// stop() of a connected session whose device sends nothing.
void BM_FiSensorStopLatency(benchmark::State& state)
{
    tactile::sim::PtyDevice device;
    fisensor::SerialSession session;
    std::vector<double> timesUs;
    for (auto _ : state) {
        state.PauseTiming();
        session.start(device.path());
        // The session can still be connecting after start() returns. Waiting here keeps the rest
        // of the connection out of the measured stop.
        while (session.status().state == tactile::SessionState::Connecting) {
            QThread::usleep(200);
        }
        QThread::usleep(static_cast<unsigned long>(std::rand() % 25000));  // anywhere in a read wait
        state.ResumeTiming();
        const auto begin = Clock::now();
        session.stop();
        timesUs.push_back(microseconds(Clock::now() - begin));
    }
    reportPercentiles(state, std::move(timesUs));
}
// The count is fixed because each iteration also spends untimed milliseconds connecting and
// sleeping. With 60 times the 99th percentile is index 58, the second largest, so a single outlier
// does not show in it.
BENCHMARK(BM_FiSensorStopLatency)->Iterations(60)->Unit(benchmark::kMillisecond);

// One 8192-byte chunk through the Huaweike parser, blocks stored as the session does.
enum class HuaweikeStream { ValidFrames, BadCrcFrames, GarbageWithoutOpener };

// Builds at least 64 chunks of the chosen kind. The framed kinds append a fingertip frame and a
// palm frame per round and so may overshoot; the garbage kind grows byte by byte to the exact
// length.
std::vector<std::uint8_t> huaweikeStream(HuaweikeStream kind)
{
    using tactile::sim::HuaweikePayload;
    std::vector<std::uint8_t> stream;
    std::mt19937 random(11);
    while (stream.size() < kChunkBytes * 64) {
        if (kind == HuaweikeStream::GarbageWithoutOpener) {
            // The remainder lies between 0 and 0x3B, so the byte 0x3C never appears and the parser
            // finds nothing to open a frame with.
            stream.push_back(static_cast<std::uint8_t>(random() % 0x3C));
            continue;
        }
        HuaweikePayload tips(1, huaweike::kPartAllFingertips, 0);
        for (int i = 0; i < 5; ++i) {
            tips.threeAxis(2, 2, static_cast<std::int32_t>(random() % 1000));
        }
        for (const auto& payload :
             {tips.bytes(), HuaweikePayload(1, huaweike::kPartPalm, 0).scalars(15, 17, 7, 1).bytes()}) {
            std::vector<std::uint8_t> frame = tactile::sim::huaweikeFrame(payload, 0x05, 0x01);
            if (kind == HuaweikeStream::BadCrcFrames) {
                // Inverting one byte after the frame is complete leaves contents and checksum in
                // disagreement while the length stays the same, so the parser has a full frame to
                // check before it can reject it.
                frame[frame.size() - 4] ^= 0xFF;
            }
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
    }
    return stream;
}

void BM_HuaweikeParseChunk(benchmark::State& state)
{
    // The argument is cast straight to the enum, so 0, 1 and 2 depend on the order of the
    // enumerators; reordering them would make the label in ArgName wrong.
    const std::vector<std::uint8_t> stream = huaweikeStream(static_cast<HuaweikeStream>(state.range(0)));
    huaweike::FrameParser parser;
    huaweike::BlockSlot slot;
    // Fingertip and palm blocks go to the same slot, each replacing the one before; what is
    // measured is the copying, and the stored values are not read.
    const huaweike::FrameParser::BlockCallback store = [&](const huaweike::TactileBlock& block) {
        slot.hasData = block.hasData;
        slot.points = block.points;
        slot.values = block.values;
    };
    std::vector<double> timesUs;
    std::size_t at = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        parser.push(stream.data() + at, kChunkBytes, store);
        timesUs.push_back(microseconds(Clock::now() - begin));
        // The stream size is rounded down to whole chunks before the wrap, so each push has a full
        // 8192 bytes to read. A stream of 524,300 bytes wraps at 524,288 and its last 12 bytes are
        // not used.
        at = (at + kChunkBytes) % (stream.size() - stream.size() % kChunkBytes);
    }
    // This is a total over all iterations, so it grows with the iteration count and is not a
    // figure per chunk.
    state.counters["frames"] = static_cast<double>(parser.framesDecoded);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
    reportPercentiles(state, std::move(timesUs));
}
BENCHMARK(BM_HuaweikeParseChunk)->Arg(0)->Arg(1)->Arg(2)->ArgName("valid0_badcrc1_garbage2");

}  // namespace
