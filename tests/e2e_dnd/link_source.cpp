// Stands in for a web browser or a file manager in the drag tests: a small
// window that, dragged from, offers a link the way Chromium and Firefox do
// on X11 (or files the way a file manager does). When the drag is over it
// writes the drop's outcome to a file.
//
//   link_source <result file> <x> <y> link <address> <title>
//   link_source <result file> <x> <y> files <path>...
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<QMimeData> linkData(const QString& address, const QString& title)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("_NETSCAPE_URL"), (address + u'\n' + title).toUtf8());
    data->setUrls({QUrl(address)});
    data->setText(address);
    data->setHtml(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(address.toHtmlEscaped(), title.toHtmlEscaped()));
    return data;
}

std::unique_ptr<QMimeData> fileData(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QString text;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
        text += path + u'\n';
    }
    data->setUrls(urls);
    data->setText(text);
    return data;
}

QString actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return QStringLiteral("copy");
    case Qt::MoveAction:
        return QStringLiteral("move");
    case Qt::LinkAction:
        return QStringLiteral("link");
    default:
        return QStringLiteral("ignore");
    }
}

class Source : public QLabel
{
public:
    Source(QString resultFile, QStringList args)
        : QLabel(QStringLiteral("Drag me")), m_resultFile(std::move(resultFile)),
          m_args(std::move(args))
    {
        setWindowTitle(QStringLiteral("Link source"));
        setAlignment(Qt::AlignCenter);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->position().toPoint();
        m_armed = event->button() == Qt::LeftButton;
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_armed = false; }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_armed || (event->position().toPoint() - m_pressed).manhattanLength() <
                            QApplication::startDragDistance())
            return;
        m_armed = false;
        auto* drag = new QDrag(this);
        drag->setMimeData((m_args.value(0) == QLatin1String("files")
                               ? fileData(m_args.mid(1))
                               : linkData(m_args.value(1), m_args.value(2)))
                              .release());
        // Browsers offer all three; the default is a copy.
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        QSaveFile result(m_resultFile);
        if (result.open(QIODevice::WriteOnly)) {
            result.write(actionName(action).toUtf8() + '\n');
            result.commit();
        }
        // The target may still be fetching the data of a drop: a source has
        // to keep answering until it ends, so this one waits to be ended.
    }

private:
    QString m_resultFile;
    QStringList m_args;
    QPoint m_pressed;
    bool m_armed = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: link_source <result> <x> <y> link <address> <title>\n"
                             "       link_source <result> <x> <y> files <path>...\n");
        return 2;
    }
    Source source(args.at(1), args.mid(4));
    source.setGeometry(args.at(2).toInt(), args.at(3).toInt(), 160, 80);
    source.show();
    return QApplication::exec();
}
