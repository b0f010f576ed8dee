// The folder walk on its own, for bench/folder_scan.sh:
//
//   folder_scan_probe make DIR          builds the benchmark's tree of 20,000 files in DIR
//   folder_scan_probe scan DIR [EXT]    prints what the scan would queue (EXT "mp3" by default)

#include "filelist/FolderScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// 20 artists, each with 3 albums of 2 discs: 200 folders on three levels, each holding 100
// files: 90 tracks (one in ten with an upper-case extension) and 10 pictures.
int MakeTree(const QString& root)
{
    QStringList folders;
    for (int artist = 1; artist <= 20; ++artist) {
        const QString artistFolder = root + QStringLiteral("/Artist %1").arg(artist);
        folders.append(artistFolder);
        for (int album = 1; album <= 3; ++album) {
            const QString albumFolder = artistFolder + QStringLiteral("/Album %1").arg(album);
            folders.append(albumFolder);
            for (int disc = 1; disc <= 2; ++disc)
                folders.append(albumFolder + QStringLiteral("/Disc %1").arg(disc));
        }
    }
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder))
            return 1;
        for (int file = 1; file <= 100; ++file) {
            const QString name = file > 90 ? QStringLiteral("cover %1.jpg").arg(file)
                                           : QStringLiteral("track %1.%2")
                                                 .arg(file)
                                                 .arg(file % 10 == 0 ? QStringLiteral("MP3")
                                                                     : QStringLiteral("mp3"));
            QFile out(folder + u'/' + name);
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            out.write("ID3");
        }
    }
    std::printf("%lld folders, %lld files\n", static_cast<long long>(folders.size()),
                static_cast<long long>(folders.size()) * 100);
    return 0;
}

int Scan(const QString& root, const QString& extension)
{
    const brackenhue::ScanResult result =
        brackenhue::ScanFolderTree(root, brackenhue::PatternForExtension(extension));
    QByteArray out;
    for (const QString& entry : result.entries) {
        out += QFile::encodeName(entry);
        out += '\n';
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return result.failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QStringLiteral("make"))
        return MakeTree(args.at(2));
    if (args.size() >= 3 && args.at(1) == QStringLiteral("scan"))
        return Scan(args.at(2), args.size() >= 4 ? args.at(3) : QStringLiteral("mp3"));
    std::fprintf(stderr, "usage: folder_scan_probe make DIR | scan DIR [EXT]\n");
    return 2;
}
