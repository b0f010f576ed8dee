#pragma once

// brackenhue-cli as a script sees it: a real process with real SoX and FFmpeg, judged by its
// standard output, standard error, exit status and the files it leaves behind.

#include "support/Mp3Fixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failures: texts as text, not as lists of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace testing_support {

inline const QString kCliProgram = QStringLiteral(BRACKENHUE_BIN_DIR "/brackenhue-cli");

struct CliOutput {
    int exitCode = -1;
    QString out;
    QString err;
};

inline QStringList Lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The program sees its working folder with links resolved.
        root_ = QDir(dir_.path()).canonicalPath();
        ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("out")));
    }

    QString path(const QString& name) const { return root_ + u'/' + name; }

    // Loud on the left, quiet on the right, so an exchange shows after decoding.
    QString stereoMp3(const QString& name, const QString& rate = QStringLiteral("128"))
    {
        return MakeStereoMp3(path(name), 1.0, 0.8, 0.05, {QStringLiteral("-C"), rate});
    }

    // Runs in the temporary folder, so relative names are relative to it.
    CliOutput run(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                  const QByteArray& input = QByteArray())
    {
        QProcess process;
        process.setWorkingDirectory(root_);
        process.setProcessEnvironment(environment);
        if (input.isNull())
            process.setStandardInputFile(QProcess::nullDevice());
        process.start(kCliProgram, arguments);
        if (!input.isNull()) {
            process.write(input);
            process.closeWriteChannel();
        }
        CliOutput output;
        EXPECT_TRUE(process.waitForFinished(120000)) << process.errorString().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        output.exitCode = process.exitCode();
        output.out = QString::fromUtf8(process.readAllStandardOutput());
        output.err = QString::fromUtf8(process.readAllStandardError());
        return output;
    }

    // The same with arguments given as bytes, which QProcess would have to pass as UTF-8.
    CliOutput runBytes(const QList<QByteArray>& arguments)
    {
        const QByteArray out = QFile::encodeName(path(QStringLiteral("stdout.txt")));
        const QByteArray err = QFile::encodeName(path(QStringLiteral("stderr.txt")));
        const QByteArray program = QFile::encodeName(kCliProgram);
        const QByteArray folder = QFile::encodeName(root_);
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
        pid_t pid = 0;
        CliOutput output;
        const int started =
            posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(started, 0);
        if (started != 0)
            return output;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        output.exitCode = WEXITSTATUS(status);
        output.out = QString::fromUtf8(ReadAll(path(QStringLiteral("stdout.txt"))));
        output.err = QString::fromUtf8(ReadAll(path(QStringLiteral("stderr.txt"))));
        QFile::remove(path(QStringLiteral("stdout.txt")));
        QFile::remove(path(QStringLiteral("stderr.txt")));
        return output;
    }

    // Everything in a folder, hidden scratch files included.
    QStringList entries(const QString& folder) const
    {
        return QDir(path(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    QStringList outputFolder() const { return entries(QStringLiteral("out")); }

    QTemporaryDir dir_;
    QString root_;
};

} // namespace testing_support
