#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

// Watches a folder and some files in it, and tells once things have been
// quiet for a while: a sync tool replaces a pair of files one after the
// other (write a temporary file, delete the old one, rename the new one over
// it), and only the settled folder is worth a look. A file renamed over or
// deleted drops out of QFileSystemWatcher; it is watched again once it is back.
class TFolderWatcher : public QObject
{
    Q_OBJECT
public:
    TFolderWatcher(const QString& folder, const QStringList& fileNames, QObject* parent = nullptr);

    // How long the folder must be quiet; about a second by default.
    void setQuietPeriod(int milliseconds) { m_quiet.setInterval(milliseconds); }
    int quietPeriod() const { return m_quiet.interval(); }

    // Told once the folder has been quiet for the period after a change.
    std::function<void()> OnSettled;

private:
    void changed();
    void watchFiles();

    QString m_folder;
    QStringList m_files;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
};
