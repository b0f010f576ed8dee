/*
 * Builds output paths as plain text: the input's name after its last slash, less its last
 * extension, appended to the folder text with ".mp3".
 */
#include "engine/PathNames.h"

namespace brackenhue {

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString StripExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 1 ? name.left(dot) : name;
}

QString OutputPathFor(const QString& outputFolderText, const QString& inputPath)
{
    return outputFolderText + StripExtension(FileNameOf(inputPath)) + QStringLiteral(".mp3");
}

} // namespace brackenhue
