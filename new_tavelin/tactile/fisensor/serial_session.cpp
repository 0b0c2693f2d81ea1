#include "tactile/fisensor/serial_session.h"

#include "tactile/tactile_texts.h"

namespace fisensor {
namespace {

constexpr int kBaudRate = 1500000;

}  // namespace

SerialSession::~SerialSession()
{
    stop();
}

void SerialSession::start(const QString& port)
{
    stop();
    {
        std::lock_guard lock(mutex_);
        status_ = SessionStatus{};
        status_.portName = port;
        status_.state = tactile::SessionState::Connecting;
    }
    stopRequested_.exchange(false);
    reader_ = std::thread([this, port] { run(port); });
}

void SerialSession::stop()
{
    stopRequested_.exchange(true);
    if (reader_.joinable()) {
        reader_.join();
        reader_ = std::thread();
    }
    std::lock_guard lock(mutex_);
    status_ = SessionStatus{};
}

SessionStatus SerialSession::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void SerialSession::fail(const QString& text)
{
    std::lock_guard lock(mutex_);
    status_.state = tactile::SessionState::Failed;
    status_.errorText = text;
    status_.frame.fill(0);
}

void SerialSession::run(QString port)
{
    FrameAssembler assembler;
    tactile::ReaderHooks hooks;
    hooks.fail = [this](const QString& text) { fail(text); };
    hooks.connected = [this] {
        std::lock_guard lock(mutex_);
        status_.state = tactile::SessionState::Connected;
    };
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
