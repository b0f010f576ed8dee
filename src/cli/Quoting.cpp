/*
 * Turns raw file-name bytes into text that fits on one terminal line, and checks whether bytes
 * pass unchanged through Qt's name decoding. QuotedName reads the name one UTF-8 sequence at a
 * time with Utf8Sequence and marks each sequence as special or not with IsSpecial. It groups
 * neighbouring sequences into runs and builds a quoted form only when some run is special;
 * AppendEscaped escapes those bytes. The decoding checks compare a round trip through
 * QFile::decodeName and encodeName. For the current folder, the name is first read with getcwd.
 */
#include "cli/Quoting.h"

#include <QFile>

#include <cerrno>

#include <unistd.h>

namespace brackenhue::cli {
namespace {

// The length of the UTF-8 sequence starting at i, 0 when the bytes there are not one, and
// the code point it encodes.
int Utf8Sequence(const QByteArray& bytes, qsizetype i, char32_t* code)
{
    // Expects i to be inside the name; the caller's loop keeps it below size.
    const auto byte = [&](qsizetype at) { return static_cast<unsigned char>(bytes.at(at)); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name counts as invalid.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Rejects overlong forms, surrogates and values past Unicode. C0 80 decodes to 0, below the
    // least value 0x80 of a two-byte form, so it gives 0. C3 A9 gives code 0xE9 and length 2.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

bool IsSpecial(char32_t code)
{
    // Covers C0 controls, DEL and the C1 controls, and the line and paragraph separators.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

void AppendEscaped(QString& out, unsigned char byte)
{
    switch (byte) {
    case '\a':
        out += QStringLiteral("\\a");
        return;
    case '\b':
        out += QStringLiteral("\\b");
        return;
    case '\t':
        out += QStringLiteral("\\t");
        return;
    case '\n':
        out += QStringLiteral("\\n");
        return;
    case '\v':
        out += QStringLiteral("\\v");
        return;
    case '\f':
        out += QStringLiteral("\\f");
        return;
    case '\r':
        out += QStringLiteral("\\r");
        return;
    default:
        // Any other byte is written as three octal digits: 0xFF gives \377 and 0x1B gives \033.
        out += QStringLiteral("\\%1").arg(byte, 3, 8, QChar(u'0'));
    }
}

} // namespace

QString QuotedName(const QByteArray& name)
{
    // Split into runs of ordinary characters and runs of bytes that need an escape.
    struct Run {
        bool special = false;
        QByteArray bytes;
    };
    QList<Run> runs;
    bool anySpecial = false;
    for (qsizetype i = 0; i < name.size();) {
        char32_t code = 0;
        const int length = Utf8Sequence(name, i, &code);
        // A byte that starts no valid sequence is taken alone as special. A special code point
        // keeps all its bytes, so U+2028 is written as its three bytes, each escaped in octal.
        const bool special = length == 0 || IsSpecial(code);
        const qsizetype taken = length == 0 ? 1 : length;
        anySpecial = anySpecial || special;
        if (runs.isEmpty() || runs.last().special != special)
            runs.append(Run{special, {}});
        runs.last().bytes += name.mid(i, taken);
        i += taken;
    }
    // Without any special run, the bytes are valid UTF-8, so decoding gives back the same name.
    if (!anySpecial)
        return QString::fromUtf8(name);

    QString out;
    for (const Run& run : std::as_const(runs)) {
        // For example, "a\nb" makes three runs and comes out as 'a'$'\n''b'.
        if (run.special) {
            out += QStringLiteral("$'");
            for (const char c : run.bytes)
                AppendEscaped(out, static_cast<unsigned char>(c));
            out += u'\'';
        } else {
            // A quote cannot stand inside single quotes: close them, give it escaped, reopen.
            QString text = QString::fromUtf8(run.bytes);
            // For example, it's becomes 'it'\''s'.
            text.replace(u'\'', QStringLiteral("'\\''"));
            out += u'\'' + text + u'\'';
        }
    }
    return out;
}

QString QuotedName(const QString& name)
{
    return QuotedName(QFile::encodeName(name));
}

bool SurvivesDecoding(const QByteArray& name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

bool CurrentFolderSurvivesDecoding()
{
    QByteArray buffer(4096, '\0');
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 4096 to
    // 8192 and so on. Any other error answers false.
    while (::getcwd(buffer.data(), size_t(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
    // Building from constData stops at the first NUL, which leaves out the unused end of the
    // buffer.
    return SurvivesDecoding(QByteArray(buffer.constData()));
}

} // namespace brackenhue::cli
