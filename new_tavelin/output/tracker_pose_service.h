#pragma once

#include "core/app_metatypes.h"
#include "output/openvr_runtime.h"
#include "output/pico_udp_source.h"
#include "output/tracker_entry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

class QTimer;

namespace tav {

class RegistryReader;

namespace tracker_timing {
constexpr int kPollActiveMs = 11;
constexpr int kPollIdleMs = 2000;
constexpr qint64 kOpenVrRetryMs = 2000;
constexpr qint64 kUpdatedMinGapMs = 50;
constexpr int kPicoWaitStepMs = 20;
constexpr int kPicoWaitCapMs = 3000;
}  // namespace tracker_timing

// Tracker poses for the application: VIVE trackers through OpenVR, or PICO datagrams. Keeps a
// row list per source, the VIVE origin, each hand's tracker serial, the wrist offsets and the
// spatial-locate switch. GUI thread only.
class TrackerPoseService : public QObject {
    Q_OBJECT

public:
    using Vec3Mm = std::array<double, 3>;

    explicit TrackerPoseService(QObject* parent = nullptr);
    // With a runtime of the caller's (tests point it at a library of their own).
    TrackerPoseService(std::unique_ptr<OpenVrRuntime> runtime, QObject* parent = nullptr);
    ~TrackerPoseService() override;

    void startVivePolling();
    void shutdown();
    void setSource(TrackerSource source);
    void setSpatialLocate(bool enabled);
    bool setOriginTracker(const QString& serial);
    void clearOrigin();
    bool isViveConnected() const;
    QString trackerSerialForHand(int hand) const;
    void setTrackerSerialForHand(int hand, const QString& serial);
    Vec3Mm wristOffsetMm(int hand) const;
    Vec3Mm appliedWristOffsetMm(int hand) const;
    // Written by the controller; the service only keeps them. Each change emits polled().
    void setWristOffsetMm(int hand, const Vec3Mm& offsetMm);
    void setWristOffsetEnabled(bool enabled);
    void applyWristOffsets();
    bool wristOffsetEnabled() const { return wristOffsetEnabled_; }

    bool startPico(quint16 port, QString* error);
    void stopPico();
    bool isPicoFresh(int maxAgeMs) const;
    bool copyPicoJoints(PicoJointTable* out) const;
    void picoControllers(PicoControllerState out[2]) const;
    void picoStatusBytes(quint64* out) const;

    TrackerSource source() const { return source_; }
    bool spatialLocate() const { return spatialLocate_; }
    quint16 picoPort() const { return pico_.port(); }
    bool isPicoOpen() const { return pico_.isOpen(); }
    bool isPicoReceiving() const { return pico_.isOpen() && pico_.jointsValid(); }
    quint64 picoAcceptedCount() const { return pico_.acceptedCount(); }
    const QList<TrackerEntry>& viveEntries() const { return viveRows_; }
    const QList<TrackerEntry>& picoEntries() const { return picoRows_; }
    QString openVrLibraryPath() const { return runtime_->libraryPath(); }
    QString lastOpenVrError() const { return runtime_->lastError(); }
    bool originSet() const { return originSet_; }

    // Test hooks: the wall clock (ms since the epoch) and the wait of startPico.
    void setWallClock(PicoUdpSource::WallClockMs clock);
    void setPicoWaitCapMs(int ms) { picoWaitCapMs_ = ms; }

signals:
    void polled();
    void updated();
    void sourceChanged(tav::TrackerSource source);
    void spatialLocateChanged(bool enabled);
    void logMessage(QString line);

private:
    void pollTick();
    void setTimerInterval(int ms);
    void rebuildViveRows();
    void closePico();
    qint64 nowMs() const { return pico_.nowMs(); }

    std::unique_ptr<RegistryReader> registry_;
    std::unique_ptr<OpenVrRuntime> runtime_;
    bool originSet_ = false;
    double originMm_[3]{};
    PicoUdpSource pico_;
    QTimer* timer_ = nullptr;
    QList<TrackerEntry> viveRows_;
    QList<TrackerEntry> picoRows_;
    TrackerSource source_ = TrackerSource::Vive;
    bool openVrUnavailableLogged_ = false;
    bool openVrConnectedLogged_ = false;
    qint64 nextRetryMs_ = 0;
    qint64 lastUpdatedMs_ = 0;
    bool spatialLocate_ = false;
    QString handSerial_[2];
    Vec3Mm wristOffsetMm_[2]{};
    Vec3Mm appliedWristOffsetMm_[2]{};
    bool wristOffsetEnabled_ = false;
    int picoWaitCapMs_ = tracker_timing::kPicoWaitCapMs;
};

}  // namespace tav
