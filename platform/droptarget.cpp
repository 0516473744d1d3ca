#include "platform/droptarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextDocumentFragment>
#include <QUrl>

namespace {

const QString NetscapeUrl = QStringLiteral("_NETSCAPE_URL");
const QString MozUrl = QStringLiteral("text/x-moz-url");
const QString MozUrlData = QStringLiteral("text/x-moz-url-data");
const QString MozUrlDesc = QStringLiteral("text/x-moz-url-desc");
const QString UriList = QStringLiteral("text/uri-list");
const QString PlainText = QStringLiteral("text/plain");

// The name under which a format of an X11 peer is offered. Qt gives an atom
// that is no MIME type by its own name; a wrapped name is taken as well.
QString offeredFormat(const QMimeData& data, const QString& name)
{
    const QString quoted = u'"' + name + u'"';
    for (const QString& format : data.formats()) {
        if (format == name ||
            (format.startsWith(QLatin1String("application/x-qt-")) && format.contains(quoted)))
            return format;
    }
    return {};
}

QString fromUtf16(const QByteArray& bytes)
{
    // The byte order comes from a byte order mark, else the machine's own.
    QStringDecoder decode(QStringConverter::Utf16);
    QString text = decode(bytes);
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

QStringList lines(const QString& text)
{
    QStringList result = text.split(u'\n');
    for (QString& line : result) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return result;
}

// The texts of the links in a piece of HTML, in order.
QStringList anchorTexts(const QString& html)
{
    static const QRegularExpression anchor(QStringLiteral("<a\\b[^>]*>(.*?)</a\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    QStringList texts;
    for (auto it = anchor.globalMatch(html); it.hasNext();)
        texts.append(
            QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText().simplified());
    return texts;
}

class Reader
{
public:
    explicit Reader(const TDragContext& context) : m_context(context) {}

    void addPrivate(const QByteArray& address)
    {
        TDragData& item = add(ikPrivate, mkPrivate);
        item.TypeString = "DRT_VORIK";
        item.RenderString = "DRM_VORIK";
        item.SourceFileName = dragText(address.toStdString());
    }

    void addLink(const QString& type, const QString& address, const QString& title)
    {
        TDragData& item = add(ikOther, mkOther);
        item.TypeString = dragText(type);
        item.SourceFileName = dragText(address);
        item.TargetFileName = dragText(title);
    }

    void addFile(const QString& localFile)
    {
        // The name is the last part of the path, also for a directory
        // given with a trailing "/".
        const QString path = QDir::cleanPath(localFile);
        const QByteArray bytes = QFile::encodeName(path);
        const qsizetype slash = bytes.lastIndexOf('/');
        // Only a regular file is looked into: reading a pipe or a device
        // could block.
        const QFileInfo info(path);
        const QMimeType type = info.isFile()
                                   ? m_types.mimeTypeForFile(info)
                                   : m_types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        const bool text = type.name().startsWith(QLatin1String("text/"));
        TDragData& item = add(text ? ikTextFile : ikFile, mkFile);
        item.TypeString = dragText(type.name());
        item.RenderString = "<DRM_OS2FILE,DRF_TEXT>";
        item.ContainerName = dragText(bytes.left(slash + 1).toStdString());
        item.SourceFileName = dragText(bytes.mid(slash + 1).toStdString());
        item.TargetFileName = item.SourceFileName;
    }

    std::vector<TDragData> items() { return std::move(m_items); }
    bool empty() const { return m_items.empty(); }

private:
    TDragData& add(std::int32_t itemKind, std::int32_t mechanismKind)
    {
        TDragData& item = m_items.emplace_back();
        item.SourceWindow = m_context.sourceWindow;
        item.ItemKind = itemKind;
        item.MechanismKind = mechanismKind;
        item.SupportedOps = supportedOpsFor(m_context.possibleActions);
        item.Operation = operationFor(m_context.proposedAction);
        item.ItemId = static_cast<std::uint32_t>(m_items.size());
        return item;
    }

    const TDragContext& m_context;
    QMimeDatabase m_types;
    std::vector<TDragData> m_items;
};

} // namespace

std::vector<TDragData> readDragItems(const QMimeData& data, const TDragContext& context)
{
    Reader reader(context);

    if (data.hasFormat(PrivateMimeType)) {
        if (context.fromThisProgram)
            reader.addPrivate(data.data(PrivateMimeType));
        return reader.items();
    }

    // Address and title, line by line; several links follow each other.
    if (const QString format = offeredFormat(data, NetscapeUrl); !format.isEmpty()) {
        const QStringList text = lines(QString::fromUtf8(data.data(format)));
        for (qsizetype k = 0; k < text.size(); k += 2) {
            const QString address = text.at(k).trimmed();
            if (!address.isEmpty())
                reader.addLink(format, address, k + 1 < text.size() ? text.at(k + 1) : QString());
        }
        if (!reader.empty())
            return reader.items();
    }

    // Firefox's copied links: address and title, UTF-16, line by line.
    if (data.hasFormat(MozUrl)) {
        const QStringList text = lines(fromUtf16(data.data(MozUrl)));
        for (qsizetype k = 0; k < text.size(); k += 2) {
            const QString address = text.at(k).trimmed();
            if (!address.isEmpty())
                reader.addLink(MozUrl, address, k + 1 < text.size() ? text.at(k + 1) : QString());
        }
        if (!reader.empty())
            return reader.items();
    }

    if (data.hasFormat(MozUrlData)) {
        const QString address = fromUtf16(data.data(MozUrlData)).trimmed();
        if (!address.isEmpty()) {
            reader.addLink(MozUrlData, address, fromUtf16(data.data(MozUrlDesc)));
            return reader.items();
        }
    }

    if (data.hasFormat(UriList)) {
        // The addresses as the source wrote them, not as QUrl would.
        const QStringList titles = anchorTexts(data.html());
        qsizetype links = 0;
        for (const QString& line : lines(QString::fromUtf8(data.data(UriList)))) {
            const QString address = line.trimmed();
            if (address.isEmpty() || address.startsWith(u'#'))
                continue;
            if (const QUrl url(address); url.isLocalFile())
                reader.addFile(url.toLocalFile());
            else
                reader.addLink(UriList, address, titles.value(links++));
        }
        if (!reader.empty())
            return reader.items();
    }

    if (data.hasText()) {
        const QString address = data.text().trimmed();
        if (!address.isEmpty())
            reader.addLink(PlainText, address, {});
    }
    return reader.items();
}
