#include "platform/folderwatcher.h"

#include <QDir>
#include <QFileInfo>

TFolderWatcher::TFolderWatcher(const QString& folder, const QStringList& fileNames, QObject* parent)
    : QObject(parent), m_folder(QDir(folder).absolutePath())
{
    for (const QString& name : fileNames)
        m_files.append(QDir(m_folder).filePath(name));
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(1000);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        watchFiles();
        if (OnSettled)
            OnSettled();
    });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &TFolderWatcher::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &TFolderWatcher::changed);
    m_watcher.addPath(m_folder);
    watchFiles();
}

void TFolderWatcher::changed()
{
    watchFiles();
    m_quiet.start(); // again from the start: the folder is not quiet yet
}

void TFolderWatcher::watchFiles()
{
    const QStringList watched = m_watcher.files();
    for (const QString& file : m_files) {
        if (!watched.contains(file) && QFileInfo::exists(file))
            m_watcher.addPath(file);
    }
}
