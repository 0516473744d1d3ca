#include "bookmarks/xbelsyncfile.h"

#include "bookmarks/bookmarks.h"
#include "tree/journal.h"
#include "tree/linktree.h"
#include "tree/merge.h"
#include "tree/treesync.h"
#include "tree/userfolders.h"

#include <QString>
#include <QXmlStreamReader>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string utf8(QStringView text)
{
    return text.toString().toStdString();
}

// An id as the extension writes it: decimal digits. Anything else is no id.
std::int64_t idOf(QStringView text)
{
    const std::string digits = text.trimmed().toString().toStdString();
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || id <= 0)
        return NoXbelId;
    return id;
}

// The number in "<!--- highestId :N: ...", between the line's first and last
// colon, as the extension takes it.
std::int64_t highestIdOf(std::string_view bytes)
{
    const std::size_t mark = bytes.find("<!--- highestId :");
    if (mark == std::string_view::npos)
        return 0;
    std::size_t begin = bytes.rfind('\n', mark);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::size_t end = bytes.find('\n', mark);
    const std::string_view line =
        bytes.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    const std::size_t first = line.find(':');
    const std::size_t last = line.rfind(':');
    if (last <= first)
        return 0;
    std::string_view number = line.substr(first + 1, last - first - 1);
    number.remove_prefix(std::min(number.find_first_not_of(" \t"), number.size()));
    std::int64_t highest = 0;
    std::from_chars(number.data(), number.data() + number.size(), highest);
    return std::max<std::int64_t>(highest, 0);
}

void readItems(QXmlStreamReader& xml, XbelItem& folder, std::size_t depth)
{
    if (depth > MaxFolderDepth)
        throw EBookmarkError("not a readable XBEL file: folders nested too deep");
    bool titled = false;
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == QLatin1String("title") && !titled) {
            folder.title = utf8(xml.readElementText(QXmlStreamReader::IncludeChildElements));
            titled = true;
        } else if (folder.folder &&
                   (name == QLatin1String("folder") || name == QLatin1String("bookmark"))) {
            XbelItem item;
            item.folder = name == QLatin1String("folder");
            item.id = idOf(xml.attributes().value(QLatin1String("id")));
            if (!item.folder)
                item.href = utf8(xml.attributes().value(QLatin1String("href")));
            readItems(xml, item, depth + 1);
            folder.children.push_back(std::move(item));
        } else {
            xml.skipCurrentElement(); // separators, descriptions, metadata
        }
    }
}

bool looksEncrypted(std::string_view bytes)
{
    const std::size_t start = bytes.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && bytes[start] == '{' &&
           bytes.find("\"ciphertext\"") != std::string_view::npos;
}

void escape(std::string& out, std::string_view text, bool attribute)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c; // XML carries no other control characters
        }
    }
}

void writeItems(std::string& out, const std::vector<XbelItem>& items, std::size_t depth)
{
    for (const XbelItem& item : items) {
        const std::string indent(depth * 2, ' ');
        out += indent;
        if (item.folder) {
            out += "<folder id=\"";
            out += std::to_string(item.id);
            out += "\">\n";
        } else {
            out += "<bookmark href=\"";
            escape(out, item.href, true);
            out += "\" id=\"";
            out += std::to_string(item.id);
            out += "\">\n";
        }
        out += indent;
        out += "  <title>";
        escape(out, item.title, false);
        out += "</title>\n";
        writeItems(out, item.children, depth + 1);
        out += indent;
        out += item.folder ? "</folder>\n" : "</bookmark>\n";
    }
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw EBookmarkError("cannot be opened: " + std::string(std::strerror(errno)));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw EBookmarkError("cannot be read");
    return std::move(bytes).str();
}

bool sameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a == b;
}

} // namespace

XbelTree readXbelSyncFile(std::string_view bytes)
{
    if (looksEncrypted(bytes))
        throw XbelEncrypted();
    if (bytes.find(XbelSyncDeclaration) == std::string_view::npos)
        throw EBookmarkError("not an XBEL file of a bookmark-sync extension: it does not begin "
                             "with " +
                             std::string(XbelSyncDeclaration));
    QXmlStreamReader xml(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    XbelItem root;
    root.folder = true;
    if (!xml.readNextStartElement()) {
        if (xml.hasError())
            throw EBookmarkError("not a readable XBEL file: " + xml.errorString().toStdString() +
                                 " at line " + std::to_string(xml.lineNumber()));
        throw EBookmarkError("not an XBEL file: it holds no <xbel> element");
    }
    if (xml.name() != QLatin1String("xbel"))
        throw EBookmarkError("not an XBEL file: it holds <" + utf8(xml.name()) +
                             "> where <xbel> belongs");
    readItems(xml, root, 0);
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError())
        throw EBookmarkError("not a readable XBEL file: " + xml.errorString().toStdString() +
                             " at line " + std::to_string(xml.lineNumber()));
    return {std::move(root.children), highestIdOf(bytes)};
}

std::string writeXbelSyncFile(const XbelTree& file)
{
    std::string out;
    out.reserve(4096 + file.items.size() * 160);
    out += XbelSyncDeclaration;
    out += "\n<!DOCTYPE xbel PUBLIC \"+//IDN python.org//DTD XML Bookmark Exchange Language "
           "1.0//EN//XML\" \"http://pyxml.sourceforge.net/topics/dtds/xbel.dtd\">\n"
           "<xbel version=\"1.0\">\n"
           "<!--- highestId :";
    out += std::to_string(file.highestId);
    out += ": for Floccus bookmark sync browser extension -->\n";
    writeItems(out, file.items, 0);
    out += "</xbel>";
    return out;
}

fs::path xbelBasePath(const fs::path& stateDir, const fs::path& treeDir)
{
    return stateDir / (treeFolderKey(treeDir) + ".xbel-base");
}

fs::path xbelRecordPath(const fs::path& stateDir, const fs::path& treeDir)
{
    return stateDir / (treeFolderKey(treeDir) + ".xbel-file");
}

std::optional<fs::path> syncedXbelFile(const fs::path& stateDir, const fs::path& treeDir)
{
    std::ifstream in(xbelRecordPath(stateDir, treeDir), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        return std::nullopt;
    return fs::path(line);
}

fs::path xbelLockPath(const fs::path& file)
{
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

bool xbelLockHeld(const fs::path& file)
{
    std::error_code ec;
    const auto modified = fs::last_write_time(xbelLockPath(file), ec);
    if (ec)
        return false;
    return fs::file_time_type::clock::now() - modified < XbelLockLifetime;
}

XbelFileSync syncXbelFile(LinkTree& tree, const fs::path& file, const std::string& shownAs,
                          const fs::path& stateDir, const fs::path& treeDir,
                          std::chrono::milliseconds lockPatience,
                          const std::function<void()>& saveTree)
{
    XbelFileSync result;
    const auto failed = [&](const std::string& message) {
        result.outcome = XbelFileSync::Failed;
        result.message = message;
        return result;
    };
    const auto locked = [&] {
        result.outcome = XbelFileSync::Locked;
        result.message = shownAs + " is locked by a bookmark-sync extension (" +
                         xbelLockPath(file).filename().string() + " is newer than " +
                         std::to_string(XbelLockLifetime.count()) + " minutes); try again later";
        return result;
    };
    const auto deadline = std::chrono::steady_clock::now() + lockPatience;
    while (xbelLockHeld(file)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return locked();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The file as read, and who it was, to tell a change under the sync.
    const FileIdentity read = fileIdentity(file);
    XbelTree now;
    if (read.exists) {
        std::error_code notFile;
        if (!fs::is_regular_file(file, notFile))
            return failed(shownAs + ": not a file");
        try {
            const std::string bytes = readAll(file);
            if (!sameFile(fileIdentity(file), read))
                return failed(shownAs + " changed while it was read; try again");
            now = readXbelSyncFile(bytes);
        } catch (const XbelEncrypted&) {
            return failed(shownAs +
                          " is encrypted with a passphrase, which Linvara cannot read; turn "
                          "the passphrase off in the extension to sync with Linvara");
        } catch (const EBookmarkError& e) {
            return failed(shownAs + ": " + e.what());
        }
    }

    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(file, ec);
    if (ec)
        absolute = fs::absolute(file).lexically_normal();
    const fs::path basePath = xbelBasePath(stateDir, treeDir);
    std::optional<XbelTree> base;
    if (syncedXbelFile(stateDir, treeDir) == absolute) {
        try {
            base = readXbelSyncFile(readAll(basePath));
        } catch (const std::exception&) {
            // Without a base the sync unites both sides: nothing is lost.
        }
    }

    // A file that went away is made anew from the tree and the tree is kept:
    // taken as the base's items all removed, it would empty the tree.
    // Its ids are not given again.
    if (!read.exists && base) {
        now.highestId = std::max(base->highestId, now.highestId);
        base.reset();
    }

    XbelSync sync = syncXbel(base, now, treeEntries(tree));
    sync.fileChanged = sync.fileChanged || !read.exists;
    result.conflicts = sync.conflicts;
    result.newIds = sync.newIds;
    const std::string bytes = writeXbelSyncFile(sync.file);
    if (sync.fileChanged) {
        if (xbelLockHeld(file))
            return locked();
        if (!sameFile(fileIdentity(file), read))
            return failed(shownAs + " changed during the sync; try again");
        try {
            writeWholeFile(file, bytes);
        } catch (const std::exception& e) {
            return failed(e.what());
        }
        result.fileWritten = true;
    }
    if (sync.treeChanged) {
        replaceTree(tree, sync.tree, "Sync with " + file.filename().string());
        result.treeChanged = true;
        try {
            if (saveTree)
                saveTree();
        } catch (const std::exception& e) {
            return failed((result.fileWritten ? shownAs + " was written, but the tree was not "
                                                          "saved: "
                                              : "The tree was not saved: ") +
                          e.what());
        }
    }

    try {
        createUserFolder(stateDir);
        if (result.fileWritten || !base || !(*base == sync.file))
            writeWholeFile(basePath, bytes);
        if (syncedXbelFile(stateDir, treeDir) != absolute)
            writeWholeFile(xbelRecordPath(stateDir, treeDir), absolute.string() + "\n");
    } catch (const std::exception& e) {
        // The next sync merges against the older base and finds these
        // changes on both sides, which is no conflict.
        result.warning = "the sync state could not be kept: " + std::string(e.what());
    }
    result.outcome = XbelFileSync::Synced;
    return result;
}
