#pragma once

#include <QByteArray>
#include <QString>

// Replaces a whole file atomically: a temporary file in the same folder, every write checked,
// synced to disk, renamed over the old file, and the folder synced. With ownerOnly the file is
// created readable and writable by its owner alone; otherwise an existing file keeps its mode.
// Returns the error text, empty on success; on failure the previous file is left byte for byte.
QString SaveToFile(const QString& path, const QByteArray& data, bool ownerOnly = false);
