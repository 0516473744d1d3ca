#pragma once

// One window per tree folder. The window holds a lock file on its folder and
// answers on a local socket; another start of the program on the same folder
// hands its request to that window instead of opening the tree itself.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

// What another start asks of the window.
struct TreeFolderRequest
{
    enum class Verb : qint32
    {
        Show,     // a second start of the window: raise it
        Import,   // --import: `file` into the tree
        Export,   // --export: the tree into `file`
        Merge,    // --merge: the tree folder `file` into the tree, `base` its base
        SyncXbel, // --sync-xbel: the tree in step with the XBEL file `file`
    };
    Verb verb = Verb::Show;
    QByteArray file;    // absolute, as the window opens it
    QByteArray shownAs; // as the user gave it, for the messages
    // The desktop's token that lets the window come to the front
    // (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11).
    QByteArray activationToken;
    QByteArray base; // for Merge: the base's folder, absolute; empty for none
};

// The window's answer: what the command prints and its exit status; or busy
// (a dialog is open, the window is starting or closing), when the asker tries
// again shortly.
struct TreeFolderReply
{
    bool busy = false;
    qint32 status = 0;
    QByteArray out;
    QByteArray err;
};

// The window's side: listens on the socket and answers each request with
// the handler's reply. Listen only while holding the lock.
class TreeFolderServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<TreeFolderReply(const TreeFolderRequest&)>;
    explicit TreeFolderServer(Handler handler, QObject* parent = nullptr);
    ~TreeFolderServer() override;

    // A socket left by a window that ended without closing it is removed
    // first. False when the socket cannot be made; errorString() says why.
    bool listen(const QString& socketPath);
    QString errorString() const;

private:
    void answer(QLocalSocket* socket);

    Handler m_handler;
    QLocalServer* m_server;
};

// The asker's side, one request on the socket, waiting up to `timeout` for
// the answer.
struct TreeFolderAnswer
{
    enum Outcome
    {
        Answered,
        NoServer, // nothing listens (yet)
        Broken,   // the window went away before it answered
        TimedOut, // the window did not answer in time
    };
    Outcome outcome = NoServer;
    TreeFolderReply reply;
};
TreeFolderAnswer askTreeFolderOwner(const QString& socketPath, const TreeFolderRequest& request,
                                    std::chrono::milliseconds timeout);

// Takes the lock on the tree folder, or has the window that holds it answer
// the request. A stale lock (its process has ended) is taken over. While the
// lock is held by a process that does not listen yet (a window starting, a
// command at work) or the window answers busy, it tries again for up to
// `patience`. `folder` names the tree folder in the messages.
struct TreeFolderClaim
{
    enum Outcome
    {
        Locked,   // this process holds the lock now
        Answered, // the window holding it answered: `reply`
        Failed,   // `error` says why
    };
    Outcome outcome = Failed;
    TreeFolderReply reply;
    QString error;
};
struct TreeFolderPatience
{
    std::chrono::milliseconds claim;  // to take the lock or reach the window
    std::chrono::milliseconds answer; // for the window's answer to one request
};
TreeFolderClaim claimTreeFolder(QLockFile& lock, const QString& socketPath,
                                const TreeFolderRequest& request, const QString& folder,
                                TreeFolderPatience patience);

// Raises the window and gives it the focus, as far as the desktop allows;
// a modal dialog open above it comes first.
void bringToFront(QWidget* window, const QByteArray& activationToken);

// The token of the desktop's start of this process, for bringToFront in the
// window it hands over to.
QByteArray activationTokenOfThisStart();
