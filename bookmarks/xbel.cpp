// XBEL 1.0, the XML bookmark exchange format of bookmark editors.
#include "bookmarks/bookmarks.h"

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

std::string utf8(QStringView text)
{
    return text.toString().toStdString();
}

// Reads the element the reader stands on (a <folder> or <bookmark>) into
// `entry`; nested entries go into its children.
void readEntry(QXmlStreamReader& xml, Bookmark& entry, std::size_t depth)
{
    if (depth > MaxFolderDepth)
        throw EBookmarkError("Not a readable XBEL file: folders nested too deep");
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == QLatin1String("title")) {
            entry.title = utf8(xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (entry.folder && name == QLatin1String("folder")) {
            Bookmark folder{{}, {}, true, {}};
            readEntry(xml, folder, depth + 1);
            entry.children.push_back(std::move(folder));
        } else if (entry.folder && name == QLatin1String("bookmark")) {
            Bookmark link{{}, utf8(xml.attributes().value(QLatin1String("href"))), false, {}};
            readEntry(xml, link, depth + 1);
            entry.children.push_back(std::move(link));
        } else {
            xml.skipCurrentElement(); // separators, aliases, descriptions, info
        }
    }
}

} // namespace

Bookmark readXbel(std::string_view bytes)
{
    QXmlStreamReader xml(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    Bookmark root{{}, {}, true, {}};
    if (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("xbel"))
            throw EBookmarkError("Not an XBEL file: it starts with <" + utf8(xml.name()) + ">");
        readEntry(xml, root, 0);
        root.title.clear(); // the collection's own title names no folder
    }
    if (xml.hasError())
        throw EBookmarkError("Not a readable XBEL file: " + xml.errorString().toStdString() +
                             " at line " + std::to_string(xml.lineNumber()));
    return root;
}

namespace {

void writeEntries(QXmlStreamWriter& xml, const Bookmark& folder)
{
    for (const Bookmark& entry : folder.children) {
        if (entry.folder) {
            xml.writeStartElement(QStringLiteral("folder"));
            xml.writeTextElement(QStringLiteral("title"), QString::fromStdString(entry.title));
            writeEntries(xml, entry);
        } else {
            xml.writeStartElement(QStringLiteral("bookmark"));
            xml.writeAttribute(QStringLiteral("href"), QString::fromStdString(entry.address));
            xml.writeTextElement(QStringLiteral("title"), QString::fromStdString(entry.title));
        }
        xml.writeEndElement();
    }
}

} // namespace

std::string writeXbel(const Bookmark& root)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE xbel PUBLIC \"+//IDN python.org//DTD XML Bookmark "
                                "Exchange Language 1.0//EN//XML\" "
                                "\"http://pyxml.sourceforge.net/topics/dtds/xbel.dtd\">"));
    xml.writeStartElement(QStringLiteral("xbel"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writeEntries(xml, root);
    xml.writeEndDocument();
    return bytes.toStdString();
}
