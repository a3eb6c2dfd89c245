#pragma once

#include <QByteArray>
#include <QString>

enum class TReadResult { Read, Missing, Failed };

// Reads a whole file, which must be a regular file: a FIFO, a device or a folder is refused
// without blocking on it. A file larger than maxSize bytes (when maxSize >= 0) is refused too.
// Failed leaves the reason in error.
TReadResult ReadRegularFile(const QString& path, QByteArray& data, QString& error, qint64 maxSize = -1);
