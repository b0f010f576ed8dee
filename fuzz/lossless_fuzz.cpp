// Feeds arbitrary bytes to the lossless channel exchange. Besides crashes, hangs and what the
// sanitizers catch, it checks what must hold for any input: a refusal comes without bytes, mono
// comes back unchanged, a result keeps the size and every byte outside the frames and the
// leading ID3v2 tags, and exchanging a result again gives the input back whenever the result's
// frames are found where the input's were. The same bytes written to a file and exchanged by the
// file route give the same outcome, reason and result, and so does the parse of one channel after
// another where the processor parses many at once.

#include "engine/lossless/InfoFrame.h"
#include "engine/lossless/LosslessSwap.h"
#include "engine/lossless/MpegFrames.h"
#include "engine/lossless/WideParse.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using namespace brackenhue;
using namespace brackenhue::lossless;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "lossless_fuzz: %s\n", what);
        std::abort();
    }
}

// What decides how a file is exchanged, apart from the frames' contents.
struct Layout {
    AudioRegion region;
    std::vector<Frame> frames;
    std::vector<bool> infoFrames; // by frame: a Xing/Info/VBRI tag frame
    std::optional<LameTag> lameTag;
};

Layout LayoutOf(const QByteArray& file)
{
    Layout layout;
    const auto* data = reinterpret_cast<const uchar*>(file.constData());
    layout.region = FindAudioRegion(file);
    layout.frames = FindFrames(data, layout.region);
    for (const Frame& frame : layout.frames)
        layout.infoFrames.push_back(IsInfoFrame(data, frame));
    if (!layout.frames.empty() && layout.infoFrames.front())
        layout.lameTag = FindLameTag(data, file.size(), layout.frames.front());
    return layout;
}

bool SameLayout(const Layout& a, const Layout& b)
{
    if (a.region.begin != b.region.begin || a.region.end != b.region.end ||
        a.frames.size() != b.frames.size() || a.infoFrames != b.infoFrames ||
        a.lameTag.has_value() != b.lameTag.has_value())
        return false;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        if (a.frames[i].offset != b.frames[i].offset || a.frames[i].length != b.frames[i].length)
            return false;
    }
    return !a.lameTag || (a.lameTag->musicCrcRight == b.lameTag->musicCrcRight &&
                          a.lameTag->tagCrcRight == b.lameTag->tagCrcRight);
}

} // namespace

// The file route's outcome for the bytes, with the result it wrote.
LosslessSwapResult SwapThroughFiles(const QByteArray& input)
{
    static const QByteArray folder = [] {
        char name[] = "/tmp/lossless_fuzz.XXXXXX";
        Require(::mkdtemp(name) != nullptr, "no temporary folder");
        return QByteArray(name);
    }();
    const QString source = QString::fromLocal8Bit(folder + "/in.mp3");
    const QString destination = QString::fromLocal8Bit(folder + "/out.mp3");
    QFile in(source);
    Require(in.open(QIODevice::WriteOnly | QIODevice::Truncate) && in.write(input) == input.size(),
            "cannot write the input file");
    in.close();
    LosslessSwapResult result = SwapFileLosslessly(source, destination);
    QFile out(destination);
    if (out.open(QIODevice::ReadOnly))
        result.bytes = out.readAll();
    out.close();
    QFile::remove(destination);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const LosslessSwapResult result = SwapChannelsLosslessly(input);
    const LosslessSwapResult file = SwapThroughFiles(input);
    Require(file.outcome == result.outcome && file.reason == result.reason &&
                file.bytes == result.bytes && file.leftRightFrames == result.leftRightFrames &&
                file.midSideFrames == result.midSideFrames,
            "the file route differs from the exchange in memory");
    if (WideParseAvailable()) {
        AllowWideParse(false);
        const LosslessSwapResult narrow = SwapChannelsLosslessly(input);
        AllowWideParse(true);
        Require(narrow.outcome == result.outcome && narrow.reason == result.reason &&
                    narrow.bytes == result.bytes,
                "the narrow parse differs from the wide one");
    }
    switch (result.outcome) {
    case LosslessOutcome::NotLossless:
        Require(result.bytes.isEmpty() && !result.reason.isEmpty(), "refusal without a reason");
        return 0;
    case LosslessOutcome::Mono:
        Require(result.bytes == input, "mono input changed");
        return 0;
    case LosslessOutcome::Failed:
        Require(false, "failure without any file");
        return 0;
    case LosslessOutcome::Swapped:
        break;
    }
    Require(result.bytes.size() == input.size(), "size changed");

    const Layout layout = LayoutOf(input);
    std::vector<bool> mayChange(size, false);
    for (qsizetype i = 0; i < layout.region.begin; ++i)
        mayChange[std::size_t(i)] = true; // ID3v2 volume adjustments
    for (const Frame& frame : layout.frames) {
        for (qsizetype i = frame.offset; i < frame.offset + frame.present; ++i)
            mayChange[std::size_t(i)] = true;
    }
    for (std::size_t i = 0; i < size; ++i)
        Require(mayChange[i] || result.bytes.at(qsizetype(i)) == input.at(qsizetype(i)),
                "a byte outside the frames changed");

    if (SameLayout(layout, LayoutOf(result.bytes))) {
        const LosslessSwapResult back = SwapChannelsLosslessly(result.bytes);
        Require(back.outcome == LosslessOutcome::Swapped && back.bytes == input,
                "exchanging twice does not give the input back");
    }
    return 0;
}
