#include "Version.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "brackenhue-cli " << brackenhue::kVersion << '\n';
    return 0;
}
