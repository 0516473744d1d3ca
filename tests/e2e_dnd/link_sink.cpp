// Stands in for another program that takes drops, in the drag tests: a small
// window that takes the first drop of a link or text, writes what arrived to
// a file and ends. It answers Move where it may, as some programs do.
//
//   link_sink <result file> <x> <y>
//
// The result lists "action <name>", then "format <MIME type>" for every
// format offered, "url <address>" for every URL and "text <text>".
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>

namespace {

class Sink : public QLabel
{
public:
    explicit Sink(QString resultFile)
        : QLabel(QStringLiteral("Drop here")), m_resultFile(std::move(resultFile))
    {
        setWindowTitle(QStringLiteral("Link sink"));
        setAlignment(Qt::AlignCenter);
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { answer(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { answer(event); }
    void dropEvent(QDropEvent* event) override
    {
        answer(event);
        const QMimeData* offered = event->mimeData();
        QByteArray report = "action " + actionName(event->dropAction()) + '\n';
        for (const QString& format : offered->formats())
            report += "format " + format.toUtf8() + '\n';
        for (const QUrl& url : offered->urls())
            report += "url " + url.toString().toUtf8() + '\n';
        if (offered->hasText())
            report += "text " + offered->text().toUtf8() + '\n';
        QSaveFile result(m_resultFile);
        if (result.open(QIODevice::WriteOnly)) {
            result.write(report);
            result.commit();
        }
        // Quit once the drop has been answered to the source.
        QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    }

private:
    static QByteArray actionName(Qt::DropAction action)
    {
        switch (action) {
        case Qt::CopyAction:
            return "copy";
        case Qt::MoveAction:
            return "move";
        case Qt::LinkAction:
            return "link";
        default:
            return "ignore";
        }
    }
    static void answer(QDropEvent* event)
    {
        if (!event->mimeData()->hasUrls() && !event->mimeData()->hasText()) {
            event->ignore();
            return;
        }
        event->setDropAction(event->possibleActions() & Qt::MoveAction ? Qt::MoveAction
                                                                       : event->proposedAction());
        event->accept();
    }

    QString m_resultFile;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: link_sink <result> <x> <y>\n");
        return 2;
    }
    Sink sink(args.at(1));
    sink.setGeometry(args.at(2).toInt(), args.at(3).toInt(), 160, 80);
    sink.show();
    return QApplication::exec();
}
