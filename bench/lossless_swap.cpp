// Exchanges the channels of one MP3 file losslessly, as the program does, for timing beside cp
// and a SoX re-encode; or reports how fast the exchange runs in memory, without the file reads
// and writes and the program's start.
//
//   lossless_swap INPUT OUTPUT
//   lossless_swap --throughput INPUT [ROUNDS]
//
// --narrow before the rest parses one channel's values after another's on any processor, as
// where the processor has no AVX-512.

#include "engine/lossless/LosslessSwap.h"
#include "engine/lossless/WideParse.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

int Throughput(const QString& input, int rounds)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "lossless_swap: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    // The best round: the least disturbed by whatever else the machine runs.
    qint64 best = -1;
    for (int round = 0; round < rounds; ++round) {
        // The swap writes over its input: a copy of its own, made before the clock starts.
        QByteArray copy = bytes;
        copy.detach();
        QElapsedTimer timer;
        timer.start();
        const brackenhue::LosslessSwapResult result =
            brackenhue::SwapChannelsLosslessly(std::move(copy));
        const qint64 elapsed = timer.nsecsElapsed();
        if (result.outcome != brackenhue::LosslessOutcome::Swapped) {
            std::fprintf(stderr, "lossless_swap: %s\n", qPrintable(result.reason));
            return 1;
        }
        best = best < 0 ? elapsed : qMin(best, elapsed);
    }
    std::printf("%lld bytes in %.2f ms: %.0f MB/s\n", static_cast<long long>(bytes.size()),
                double(best) / 1e6, double(bytes.size()) * 1e3 / double(best));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 2 && QByteArray(argv[1]) == "--narrow") {
        brackenhue::lossless::AllowWideParse(false);
        --argc;
        ++argv;
    }
    if (argc >= 3 && QByteArray(argv[1]) == "--throughput")
        return Throughput(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::atoi(argv[3]) : 20);
    if (argc != 3) {
        std::fputs("usage: lossless_swap [--narrow] INPUT OUTPUT\n"
                   "       lossless_swap [--narrow] --throughput INPUT [ROUNDS]\n",
                   stderr);
        return 2;
    }
    const brackenhue::LosslessSwapResult result = brackenhue::SwapFileLosslessly(
        QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    if (result.outcome == brackenhue::LosslessOutcome::NotLossless ||
        result.outcome == brackenhue::LosslessOutcome::Failed) {
        std::fprintf(stderr, "lossless_swap: %s\n", qPrintable(result.reason));
        return 1;
    }
    return 0;
}
