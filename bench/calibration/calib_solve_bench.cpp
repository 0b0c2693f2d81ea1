// The basic calibration solve as the user waits for it: runLive with every take notified at once,
// wall time until finished, on the archives of a synthetic calibration hand with the real
// calibration library; at full speed and in low-performance mode (about 40 % duty).

#include "calibration/calib_solve_worker.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

namespace {

const QString& takeFolder()
{
    static QTemporaryDir dir;
    static const bool written =
        QProcess::execute(QStringLiteral(CALIB_WRITE_SYNTHETIC_RUN), {dir.path(), QStringLiteral("right")}) == 0;
    static const QString path = written ? dir.path() : QString();
    return path;
}

void BM_RunLive(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "calib_solve_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (takeFolder().isEmpty()) {
        state.SkipWithError("no synthetic archives");
        return;
    }
    QTemporaryDir profiles;
    QThread thread;
    auto* worker = new tav::CalibSolveWorker;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    worker->setLowPerformance(state.range(0) != 0);
    thread.start();
    bool allOk = true;
    for (auto _ : state) {
        std::promise<bool> done;
        std::promise<void> waiting;
        bool first = true;
        const QMetaObject::Connection c = QObject::connect(
            worker, &tav::CalibSolveWorker::finished, worker, [&](bool ok) { done.set_value(ok); },
            Qt::DirectConnection);
        const QMetaObject::Connection p = QObject::connect(
            worker, &tav::CalibSolveWorker::progress, worker,
            [&] {
                if (first) {
                    first = false;
                    waiting.set_value();
                }
            },
            Qt::DirectConnection);
        QMetaObject::invokeMethod(worker, "runLive", Qt::QueuedConnection, Q_ARG(int, 1),
                                  Q_ARG(QString, profiles.path() + QStringLiteral("/right.tvp")));
        // Waits for the run to start (it clears earlier takes), then hands over all four.
        waiting.get_future().wait();
        const char* takes[4][2] = {{"open_static", "open"}, {"fist_static", "fist"},
                                   {"repeated_fist", "repeated_fist"}, {"thumb_motion", "thumb"}};
        for (const auto& t : takes) {
            worker->notifyTake(QString::fromLatin1(t[0]),
                               takeFolder() + QStringLiteral("/right_") + QString::fromLatin1(t[1]) + ".npz");
        }
        allOk = done.get_future().get() && allOk;
        QObject::disconnect(c);
        QObject::disconnect(p);
    }
    thread.quit();
    thread.wait();
    if (!allOk) {
        state.SkipWithError("a solve failed");
    }
}
BENCHMARK(BM_RunLive)->Arg(0)->Arg(1)->ArgName("low_performance")->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
