/*
 * Feeds the bytes of one serial port through a FrameAssembler that lives as long as run, and
 * publishes the newest frame and the counters in status_. Every write to status_ here happens
 * under mutex_.
 */
#include "tactile/fisensor/serial_session.h"

#include "tactile/tactile_texts.h"

namespace fisensor {
namespace {

constexpr int kBaudRate = 1500000;

}  // namespace

void SerialSession::fail(const QString& text)
{
    std::lock_guard lock(mutex_);
    status_.state = tactile::SessionState::Failed;
    status_.errorText = text;
    status_.frame.fill(0);
}

void SerialSession::run(const QString& port)
{
    FrameAssembler assembler;
    tactile::ReaderHooks hooks = baseHooks();
    // Takes no lock itself: push calls it synchronously from the chunk hook, which already holds
    // mutex_, and a second lock would deadlock.
    const FrameAssembler::FrameCallback keepNewest = [this](const TaxelFrame& frame) {
        status_.frame = frame;
        status_.lastFrameNs = tactile::steadyNowNs();
    };
    hooks.chunk = [&](const char* bytes, std::size_t count) {
        std::lock_guard lock(mutex_);
        status_.bytesReceived += count;
        assembler.push(reinterpret_cast<const std::uint8_t*>(bytes), count, keepNewest);
        status_.frames = assembler.frames;
        status_.trailerErrors = assembler.trailerErrors;
        status_.droppedBytes = assembler.droppedBytes;
    };
    tactile::runSerialReader(port, kBaudRate, tactile::text(tactile::Text::FiSensorUnsupported), stopRequested_, hooks);
}

}  // namespace fisensor
