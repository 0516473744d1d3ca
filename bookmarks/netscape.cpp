// The browsers' bookmark file: HTML with nested <DL> lists, a folder as
// <DT><H3> followed by its <DL>, a link as <DT><A HREF>. Browsers write it
// loosely (unclosed <DT> and <p>, any letter case), so it goes through
// libxml2's forgiving HTML parser, whose events are followed here.
#include "bookmarks/bookmarks.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

namespace {

bool is(const xmlChar* name, const char* tag)
{
    return std::strcmp(reinterpret_cast<const char*>(name), tag) == 0;
}

// Follows the parser's events. A <DL> right after a folder's <H3> holds that
// folder's entries; any other <DL> adds to the folder around it.
class NetscapeReader
{
public:
    Bookmark root{{}, {}, true, {}};
    std::exception_ptr failure;
    std::size_t openedLists = 0;

    void start(const xmlChar* name, const xmlChar** attributes)
    {
        if (is(name, "dl")) {
            ++openedLists;
            Bookmark* into = current();
            if (m_pendingFolder) {
                into->children.push_back(std::move(*m_pendingFolder));
                m_pendingFolder.reset();
                into = &into->children.back();
                if (++m_depth > MaxFolderDepth)
                    throw EBookmarkError("Not a readable bookmark file: folders nested too deep");
            }
            m_path.push_back(into);
        } else if (is(name, "a")) {
            finishText();
            m_pendingFolder.reset();
            m_link = Bookmark{};
            for (const xmlChar** a = attributes; a && a[0]; a += 2) {
                if (is(a[0], "href") && a[1])
                    m_link.address = reinterpret_cast<const char*>(a[1]);
            }
            m_text = Text::Link;
        } else if (is(name, "h3")) {
            finishText();
            m_pendingFolder.reset();
            m_folderTitle.clear();
            m_text = Text::Folder;
        } else if (is(name, "dt") || is(name, "hr")) {
            m_pendingFolder.reset(); // an <H3> without a list of its own is an empty folder
        }
    }

    void end(const xmlChar* name)
    {
        if (is(name, "dl")) {
            m_pendingFolder.reset();
            if (m_path.size() > 1) {
                if (m_path.back() != m_path[m_path.size() - 2])
                    --m_depth;
                m_path.pop_back();
            }
        } else if ((is(name, "a") && m_text == Text::Link) ||
                   (is(name, "h3") && m_text == Text::Folder)) {
            finishText();
        }
    }

    void characters(const xmlChar* text, int length)
    {
        if (m_text == Text::Link)
            m_link.title.append(reinterpret_cast<const char*>(text),
                                static_cast<std::size_t>(length));
        else if (m_text == Text::Folder)
            m_folderTitle.append(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(length));
    }

private:
    enum class Text
    {
        None,
        Link,
        Folder
    };

    Bookmark* current() { return m_path.back(); }

    void finishText()
    {
        if (m_text == Text::Link) {
            current()->children.push_back(std::move(m_link));
            m_link = Bookmark{};
        } else if (m_text == Text::Folder) {
            m_pendingFolder = std::make_unique<Bookmark>(Bookmark{m_folderTitle, {}, true, {}});
        }
        m_text = Text::None;
    }

    // Pointers into the tree being built: safe, because a folder only grows
    // while it is the last one opened, and its parent's list no longer does.
    std::vector<Bookmark*> m_path{&root};
    std::unique_ptr<Bookmark> m_pendingFolder;
    Bookmark m_link;
    std::string m_folderTitle;
    Text m_text = Text::None;
    std::size_t m_depth = 0;
};

template <typename F> void guarded(void* context, F&& f)
{
    auto* parser = static_cast<htmlParserCtxtPtr>(context);
    auto* reader = static_cast<NetscapeReader*>(parser->_private);
    if (reader->failure)
        return;
    try {
        f(*reader);
    } catch (...) {
        reader->failure = std::current_exception();
        xmlStopParser(parser);
    }
}

void onStart(void* context, const xmlChar* name, const xmlChar** attributes)
{
    guarded(context, [&](NetscapeReader& r) { r.start(name, attributes); });
}

void onEnd(void* context, const xmlChar* name)
{
    guarded(context, [&](NetscapeReader& r) { r.end(name); });
}

void onCharacters(void* context, const xmlChar* text, int length)
{
    guarded(context, [&](NetscapeReader& r) { r.characters(text, length); });
}

struct ParserDeleter
{
    void operator()(htmlParserCtxtPtr parser) const { htmlFreeParserCtxt(parser); }
};

// A list opened but never closed: the file was cut off. Titles and
// addresses are escaped in these files, so "<dl" only ever starts a list.
// Counts the lists opened and closed, in any letter case.
bool listsClosed(std::string_view html)
{
    auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    std::ptrdiff_t open = 0;
    for (const char *p = html.data(), *end = p + html.size();
         (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))));
         ++p) {
        const bool closing = end - p > 1 && p[1] == '/';
        const char* name = p + (closing ? 2 : 1);
        if (end - name >= 2 && lower(name[0]) == 'd' && lower(name[1]) == 'l' &&
            (end - name == 2 || !std::isalnum(static_cast<unsigned char>(name[2]))))
            open += closing ? -1 : 1;
    }
    return open <= 0;
}

} // namespace

Bookmark readNetscape(std::string_view html, const Progress& progress)
{
    htmlSAXHandler sax{};
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;

    NetscapeReader reader;
    // Browsers write UTF-8; a file that says otherwise in its <META> is read
    // in its own encoding.
    std::unique_ptr<htmlParserCtxt, ParserDeleter> parser(
        htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!parser)
        throw std::bad_alloc();
    parser->_private = &reader;
    htmlCtxtUseOptions(parser.get(), HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);

    constexpr std::size_t Chunk = 1 << 20;
    std::size_t done = 0;
    do {
        const std::size_t size = std::min(Chunk, html.size() - done);
        const bool last = done + size == html.size();
        htmlParseChunk(parser.get(), html.data() + done, static_cast<int>(size), last ? 1 : 0);
        done += size;
        if (reader.failure)
            std::rethrow_exception(reader.failure);
        if (progress && !progress(done, html.size()))
            throw EBookmarkCancelled();
    } while (done < html.size());

    if (reader.openedLists > 0 && !listsClosed(html))
        throw EBookmarkError("The bookmark file ends early: it was cut off");
    return std::move(reader.root);
}

namespace {

// The characters that are written as entities.
constexpr std::array<bool, 256> Escaped = [] {
    std::array<bool, 256> escaped{};
    for (const unsigned char c : {'&', '<', '>', '"', '\''})
        escaped[c] = true;
    return escaped;
}();

// The position of the first character to escape in `text`, or its size.
// Eight bytes at a time: in a word whose bytes each hold c, the bytes equal
// to c become zero, and the lowest zero byte is found exactly.
std::size_t firstEscaped(std::string_view text)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; text.size() - k >= 8; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + k, 8);
            std::uint64_t found = 0;
            for (const unsigned char c : {'&', '<', '>', '"', '\''}) {
                const std::uint64_t x = word ^ (ones * c);
                found |= (x - ones) & ~x & highs;
            }
            if (found)
                return k + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        }
    }
    while (k < text.size() && !Escaped[static_cast<unsigned char>(text[k])])
        ++k;
    return k;
}

void appendEscaped(std::string& out, std::string_view text)
{
    // Runs without a character to escape go in whole.
    for (;;) {
        const std::size_t k = firstEscaped(text);
        out.append(text.data(), k);
        if (k == text.size())
            return;
        switch (text[k]) {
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
            out += "&quot;";
            break;
        default:
            out += "&#39;";
        }
        text.remove_prefix(k + 1);
    }
}

// The bytes of the entries, escapes aside: room reserved once.
std::size_t sizeOf(const Bookmark& folder)
{
    std::size_t size = 0;
    for (const Bookmark& entry : folder.children)
        size += entry.title.size() + entry.address.size() + (entry.folder ? sizeOf(entry) : 0);
    return size;
}

void writeEntries(NetscapeWriter& out, const Bookmark& folder)
{
    for (const Bookmark& entry : folder.children) {
        if (entry.folder) {
            out.openFolder(entry.title);
            writeEntries(out, entry);
            out.closeFolder();
        } else {
            out.link(entry.title, entry.address);
        }
    }
}

} // namespace

NetscapeWriter::NetscapeWriter(std::size_t textBytes, std::size_t entries)
{
    m_out.reserve(textBytes + textBytes / 8 + entries * 48 + 512);
    m_out = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
            "<!-- This is an automatically generated file.\n"
            "     It will be read and overwritten.\n"
            "     DO NOT EDIT! -->\n"
            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
            "<TITLE>Bookmarks</TITLE>\n"
            "<H1>Bookmarks</H1>\n"
            "<DL><p>\n";
}

void NetscapeWriter::indent()
{
    m_out.append(4 * (m_depth + 1), ' ');
}

void NetscapeWriter::openFolder(std::string_view title)
{
    indent();
    m_out += "<DT><H3>";
    appendEscaped(m_out, title);
    m_out += "</H3>\n";
    indent();
    m_out += "<DL><p>\n";
    ++m_depth;
}

void NetscapeWriter::closeFolder()
{
    --m_depth;
    indent();
    m_out += "</DL><p>\n";
}

void NetscapeWriter::link(std::string_view title, std::string_view address)
{
    indent();
    m_out += "<DT><A HREF=\"";
    appendEscaped(m_out, address);
    m_out += "\">";
    appendEscaped(m_out, title);
    m_out += "</A>\n";
}

std::string NetscapeWriter::finish()
{
    while (m_depth > 0)
        closeFolder();
    m_out += "</DL><p>\n";
    return std::move(m_out);
}

std::string writeNetscape(const Bookmark& root)
{
    NetscapeWriter out(sizeOf(root), 0);
    writeEntries(out, root);
    return out.finish();
}
