// Chromium's "Bookmarks" file in a browser profile: JSON with the roots
// "bookmark_bar", "other" and "synced", each a folder of "url" and
// "folder" nodes.
#include "bookmarks/bookmarks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

Bookmark entryOf(const QJsonObject& node, std::size_t depth)
{
    const QString type = node.value(QLatin1String("type")).toString();
    Bookmark entry;
    entry.title = node.value(QLatin1String("name")).toString().toStdString();
    if (type == QLatin1String("url")) {
        entry.address = node.value(QLatin1String("url")).toString().toStdString();
        return entry;
    }
    entry.folder = true;
    if (depth > MaxFolderDepth)
        throw EBookmarkError("Not a readable Chromium bookmarks file: folders nested too deep");
    for (const QJsonValue child : node.value(QLatin1String("children")).toArray()) {
        const QJsonObject object = child.toObject();
        const QString childType = object.value(QLatin1String("type")).toString();
        if (childType == QLatin1String("url") || childType == QLatin1String("folder"))
            entry.children.push_back(entryOf(object, depth + 1));
    }
    return entry;
}

} // namespace

Bookmark readChromium(std::string_view json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (document.isNull())
        throw EBookmarkError(
            "Not a readable Chromium bookmarks file: " + error.errorString().toStdString() +
            " at byte " + std::to_string(error.offset));
    const QJsonValue roots = document.object().value(QLatin1String("roots"));
    if (!roots.isObject())
        throw EBookmarkError("Not a Chromium bookmarks file: it has no \"roots\"");

    Bookmark root{{}, {}, true, {}};
    // The browser's own order of its roots, then any others it may add.
    const QJsonObject rootsObject = roots.toObject();
    QStringList keys = {QStringLiteral("bookmark_bar"), QStringLiteral("other"),
                        QStringLiteral("synced")};
    for (const QString& key : rootsObject.keys()) {
        if (!keys.contains(key))
            keys.push_back(key);
    }
    for (const QString& key : keys) {
        const QJsonValue value = rootsObject.value(key);
        if (value.isObject() &&
            value.toObject().value(QLatin1String("type")) == QLatin1String("folder"))
            root.children.push_back(entryOf(value.toObject(), 1));
    }
    return root;
}
