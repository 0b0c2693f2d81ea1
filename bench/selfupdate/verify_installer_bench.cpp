// Installer verification hashes the whole file on the GUI thread; a 100 MiB installer
// must pass in about a quarter of a second.
#include "update/selfupdate/installer_download.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// This is 104,857,600 bytes, a multiple of 8, so the fill loop below covers the uninitialised
// buffer to its last byte.
constexpr qint64 kInstallerBytes = 100LL << 20;

void BM_VerifyInstaller(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("installer.exe"));
    QByteArray bytes(kInstallerBytes, Qt::Uninitialized);
    std::mt19937_64 random(7);
    for (qint64 i = 0; i + 8 <= kInstallerBytes; i += 8) {
        const quint64 word = random();
        memcpy(bytes.data() + i, &word, 8);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the installer");
        return;
    }
    // Closing flushes what QFile still buffers; verification opens the path on its own and would
    // otherwise see a file that may be short.
    file.close();
    // The expected digest comes from the bytes in memory, not from the file, so a wrongly written
    // file would be refused.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    for (auto _ : state) {
        if (!tav::verifyInstallerFile(path, kInstallerBytes, sha256)) {
            state.SkipWithError("verification refused the installer");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kInstallerBytes);
}
// At about a quarter of a second per pass, two seconds gives roughly eight passes to average.
BENCHMARK(BM_VerifyInstaller)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
