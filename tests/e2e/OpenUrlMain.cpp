// Opens one address through QDesktopServices on the session's display and exits: shows which
// program Qt hands addresses to, without a desktop session or a bus.
#include <cstdio>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: e2e_openurl URL\n", stderr);
        return 2;
    }
    return QDesktopServices::openUrl(QUrl(QString::fromLocal8Bit(argv[1]))) ? 0 : 1;
}
