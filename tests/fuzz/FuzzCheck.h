#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QString>

// A property that must hold for every input. It aborts, so libFuzzer keeps the input as a crash and
// the replay test fails.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);                 \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A private folder for targets that read files, removed at exit: the data folder lives there
// (XDG_DATA_HOME). It is made in TMPDIR when set (scripts/fuzz.sh sets one it removes, as a crash
// skips the exit), else on /dev/shm when it exists so that a save's flushes cost nothing.
inline QString FuzzScratchFolder()
{
    static char path[4096];
    if (!path[0]) {
        const char* tmp = std::getenv("TMPDIR");
        const char* base = tmp && *tmp                                 ? tmp
                           : QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm"
                                                                       : "/tmp";
        std::snprintf(path, sizeof path, "%s/quillbox-fuzz-XXXXXX", base);
        if (!mkdtemp(path)) {
            std::perror("mkdtemp");
            std::abort();
        }
        setenv("XDG_DATA_HOME", path, 1);
        std::atexit([] { QDir(QString::fromLocal8Bit(path)).removeRecursively(); });
    }
    return QString::fromLocal8Bit(path);
}
