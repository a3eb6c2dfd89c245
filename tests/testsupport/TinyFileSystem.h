#pragma once

#include <memory>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A small tmpfs of the test's own: a helper process mounts it in a private mount namespace and
// keeps that namespace alive; this process and its children reach it through /proc/<helper>/root,
// so every write really meets a full file system. Where no namespace can be made, Active() is
// false and Reason() says why (the caller skips).
class TinyFileSystem
{
public:
    explicit TinyFileSystem(qint64 bytes);
    ~TinyFileSystem();
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;

    bool Active() const { return !m_path.isEmpty(); }
    QString Reason() const { return m_reason; }
    QString Path() const { return m_path; } // the mounted folder, without a final "/"

    // Fills the file system with a file of its own until only bytesFree (whole pages) are left.
    bool FillLeaving(qint64 bytesFree);
    // Removes that file again.
    void Unfill();

private:
    QTemporaryDir m_mountPoint;
    std::unique_ptr<QProcess> m_helper;
    QString m_path;
    QString m_reason;
};
