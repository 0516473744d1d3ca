// The drop-target layer: what each kind of drag offered by real peers
// (Chromium, Firefox, a file manager, the tree itself) becomes.
#include "platform/droptarget.h"
#include "tests/dragdrop/dragdatatesting.h"
#include "tests/support/scratchdir.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Formats = std::vector<std::pair<const char*, QByteArray>>;

// Checks what readDragItems makes of a drag: each test builds mime data from format and byte
// pairs, adds a TDragContext where the source matters, and compares the resulting items. The
// Offers table covers links and text from different peers, while FileOffers puts real files,
// directories and pipes behind file: URLs. The remaining tests cover the operations carried by the
// context, the length limit of texts, and the single format that holds addresses and titles
// together.
std::unique_ptr<QMimeData> mimeData(const Formats& formats)
{
    // The caller owns the result. A temporary used as *mimeData(...) lives until the end of the
    // full expression, which is long enough for the readDragItems call around it.
    auto data = std::make_unique<QMimeData>();
    for (const auto& [format, bytes] : formats)
        data->setData(QString::fromLatin1(format), bytes);
    return data;
}

// Lays the text out low byte first, whatever the machine's own order: U+00E9 becomes E9 00. The
// result is a QByteArray with a known length because ASCII characters produce zero bytes, which
// would end a plain C string.
QByteArray utf16(const char16_t* text, bool byteOrderMark)
{
    QByteArray bytes;
    if (byteOrderMark)
        bytes.append("\xff\xfe", 2);
    // Works on UTF-16 units and stops at the terminating zero, which is not copied; a surrogate
    // pair would go through as two units.
    for (const char16_t* c = text; *c; ++c) {
        bytes.append(static_cast<char>(*c & 0xff));
        bytes.append(static_cast<char>(*c >> 8));
    }
    return bytes;
}

// The address is escaped as HTML here, "&amp;" for "&", unlike in the other formats of the same
// drag. Its title equals the one in _NETSCAPE_URL, which is the format expected to supply the
// item.
const QByteArray ChromiumHtml = "<meta http-equiv=\"content-type\" content=\"text/html; "
                                "charset=utf-8\"><a href=\"http://example.test/page?a=1&amp;b=2\">"
                                "Example Title</a>";

// One row of the table: what a peer offers, whether the drag began in this program, and the items
// expected. An empty item list means that the drag gives nothing to drop.
struct Offer
{
    const char* name;
    Formats formats;
    bool fromThisProgram;
    std::vector<TDragData> items;
};

std::ostream& operator<<(std::ostream& out, const Offer& offer)
{
    return out << offer.name;
}

class Offers : public ::testing::TestWithParam<Offer>
{};

TEST_P(Offers, BecomeTheseItems)
{
    const Offer& offer = GetParam();
    // Apart from the origin, the context keeps its defaults, and the expected items rely on that.
    TDragContext context;
    context.fromThisProgram = offer.fromThisProgram;
    // Whole vectors are compared, so a missing, extra or misplaced item fails as well as a wrong
    // field.
    EXPECT_EQ(readDragItems(*mimeData(offer.formats), context), offer.items);
}

// The rows fix which format wins and where titles come from. _NETSCAPE_URL beats the others unless
// it is empty, and a wrapped name counts as the same format. A private item from another program
// gives nothing, even though text is offered beside it. A URI list takes its titles from the HTML
// anchors by position, not by address: in the row with several links the hrefs are "1" and "2",
// yet they title the first and second link. The comment and blank lines of that list do not use up
// a number.
INSTANTIATE_TEST_SUITE_P(
    Peers, Offers,
    ::testing::Values(
        Offer{"TreeItemOfThisProgram",
              {{"application/x-linvara-node", "http://a.example/?x=1=2"}},
              true,
              {droppedNode("http://a.example/?x=1=2")}},
        // Another running copy has a tree of its own.
        Offer{"TreeItemOfAnotherProgram",
              {{"application/x-linvara-node", "http://a.example/"}, {"text/plain", "x"}},
              false,
              {}},
        Offer{"ChromiumLink",
              {{"text/uri-list", "http://example.test/page?a=1&b=2\r\n"},
               {"text/plain", "http://example.test/page?a=1&b=2"},
               {"_NETSCAPE_URL", "http://example.test/page?a=1&b=2\nExample Title"},
               {"text/html", ChromiumHtml}},
              false,
              {droppedLink("_NETSCAPE_URL", "http://example.test/page?a=1&b=2", "Example Title")}},
        Offer{"FirefoxLink",
              {{"_NETSCAPE_URL", "http://ff.example/\nFirefox Title"},
               {"text/x-moz-url-data", utf16(u"http://other.example/", true)},
               {"text/x-moz-url-desc", utf16(u"Other", true)},
               {"text/uri-list", "http://ff.example/\r\n"},
               {"text/plain", "http://ff.example/"}},
              false,
              {droppedLink("_NETSCAPE_URL", "http://ff.example/", "Firefox Title")}},
        Offer{"NetscapeUrlWithoutTitle",
              {{"_NETSCAPE_URL", "http://bare.example/"}},
              false,
              {droppedLink("_NETSCAPE_URL", "http://bare.example/", "")}},
        Offer{"NetscapeUrlUnderAWrappedName",
              {{"application/x-qt-windows-mime;value=\"_NETSCAPE_URL\"",
                "http://w.example/\r\nWrapped"}},
              false,
              {droppedLink("application/x-qt-windows-mime;value=\"_NETSCAPE_URL\"",
                           "http://w.example/", "Wrapped")}},
        Offer{"NetscapeUrlWithTwoLinks",
              {{"_NETSCAPE_URL", "http://one.example/\nOne\nhttp://two.example/\nTwo"}},
              false,
              {droppedLink("_NETSCAPE_URL", "http://one.example/", "One", 1),
               droppedLink("_NETSCAPE_URL", "http://two.example/", "Two", 2)}},
        Offer{"EmptyNetscapeUrlFallsBackToTheNextFormat",
              {{"_NETSCAPE_URL", ""}, {"text/plain", "http://t.example/"}},
              false,
              {droppedLink("text/plain", "http://t.example/", "")}},
        Offer{
            "MozUrlWithByteOrderMark",
            {{"text/x-moz-url-data", utf16(u"http://moz.example/?q=\u00e9", true)},
             {"text/x-moz-url-desc", utf16(u"Caf\u00e9", true)},
             {"text/plain", "http://moz.example/"}},
            false,
            {droppedLink("text/x-moz-url-data", "http://moz.example/?q=\xc3\xa9", "Caf\xc3\xa9")}},
        Offer{"MozUrlWithoutByteOrderMark",
              {{"text/x-moz-url-data", utf16(u"http://moz.example/", false)},
               {"text/x-moz-url-desc", utf16(u"Plain order", false)}},
              false,
              {droppedLink("text/x-moz-url-data", "http://moz.example/", "Plain order")}},
        Offer{"UriListTitledByTheAnchorOfTheHtml",
              {{"text/uri-list", "http://x.example/\r\n"},
               {"text/html", "<a href=\"http://x.example/\">Caf&eacute;\n <b>guide</b></a>"}},
              false,
              {droppedLink("text/uri-list", "http://x.example/", "Caf\xc3\xa9 guide")}},
        Offer{"UriListAlone",
              {{"text/uri-list", "http://x.example/a%20b?c=d\r\n"}},
              false,
              {droppedLink("text/uri-list", "http://x.example/a%20b?c=d", "")}},
        Offer{
            "UriListWithSeveralLinksInOrder",
            {{"text/uri-list", "# a comment\r\nhttp://one.example/\r\n\r\nhttp://two.example/\r\n"},
             {"text/html", "<ul><li><a href=\"1\">One</a><li><A HREF=\"2\">Two</A></ul>"}},
            false,
            {droppedLink("text/uri-list", "http://one.example/", "One", 1),
             droppedLink("text/uri-list", "http://two.example/", "Two", 2)}},
        Offer{"PlainTextAsAnAddress",
              {{"text/plain", "  http://plain.example/ \n"}},
              false,
              {droppedLink("text/plain", "http://plain.example/", "")}},
        // A text selected in a browser comes as text and HTML only.
        Offer{"SelectedText",
              {{"text/plain", "some words"}, {"text/html", "<b>some words</b>"}},
              false,
              {droppedLink("text/plain", "some words", "")}},
        Offer{"NothingKnown", {{"image/png", "\x89PNG"}}, false, {}},
        Offer{"OnlyBlanks", {{"text/plain", " \r\n"}, {"text/uri-list", "\r\n"}}, false, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// Files as a file manager offers them: file: URLs in text/uri-list, CR LF ended.
class FileOffers : public ::testing::Test
{
protected:
    // Offers the same URLs twice, as a list and as text, so each test also shows that the text
    // form adds no second set of items.
    std::vector<TDragData> dropped(const std::vector<std::string>& urls)
    {
        QByteArray list;
        QByteArray text;
        for (const auto& url : urls) {
            list += QByteArray::fromStdString(url) + "\r\n";
            text += QByteArray::fromStdString(url) + "\n";
        }
        return readDragItems(*mimeData({{"text/uri-list", list}, {"text/plain", text}}));
    }
    std::string url(const std::string& name) const { return "file://" + (dir / name).string(); }
    // Items name their directory with the closing slash, so the expected value needs it too.
    std::string container() const { return dir.path().string() + "/"; }

    ScratchDir dir;
};

TEST_F(FileOffers, ATextFileAndAnotherFileInOrder)
{
    writeBytes(dir / "notes.txt", "http://notes.example/\n");
    // These eight bytes are the PNG signature, so the name and the content agree on the type.
    writeBytes(dir / "picture.png", std::string("\x89PNG\r\n\x1a\n", 8));
    // Items are numbered from 1 in the order of the list, and only the text file gets ikTextFile.
    EXPECT_EQ(
        dropped({url("notes.txt"), url("picture.png")}),
        (std::vector<TDragData>{droppedFile(ikTextFile, "text/plain", container(), "notes.txt", 1),
                                droppedFile(ikFile, "image/png", container(), "picture.png", 2)}));
}

TEST_F(FileOffers, NamesAreDecodedAndADirectoryIsNamedWithoutItsSlash)
{
    std::filesystem::create_directory(dir / "sub dir");
    // The first name is never created on disk, so it can only come from decoding the URL: "%20"
    // becomes a blank and "=" stays. The second URL ends in a slash; splitting it at the last
    // slash without removing that one first would leave an empty name.
    const auto items = dropped({"file://" + container() + "a%20b=c.txt", url("sub dir") + "/"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].ContainerName, container());
    EXPECT_EQ(items[0].SourceFileName, "a b=c.txt");
    // For a file this repeats the source name; for a link the same field holds the title.
    EXPECT_EQ(items[0].TargetFileName, "a b=c.txt");
    EXPECT_EQ(items[1].ContainerName, container());
    EXPECT_EQ(items[1].SourceFileName, "sub dir");
    EXPECT_EQ(items[1].ItemKind, ikFile);
}

TEST_F(FileOffers, AMissingFileAndANamedPipeAreFilesTooAndNothingIsReadFromThePipe)
{
    // No writer ever opens this pipe, so an attempt to look at its content with a blocking open
    // would hang the test here.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const auto items = dropped({url("gone.txt"), url("pipe")});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].SourceFileName, "gone.txt");
    // The item is built even though the file is gone; its absence matters only later, when the
    // stored text is made.
    EXPECT_EQ(items[0].MechanismKind, mkFile);
    EXPECT_EQ(items[1].SourceFileName, "pipe");
    EXPECT_EQ(items[1].ItemKind, ikFile);
}

TEST_F(FileOffers, FilesAndLinksMixInOrder)
{
    writeBytes(dir / "notes.txt", "x\n");
    // Links and files share one numbering: the web address is item 1 and the file item 2, each
    // with the kind its own URL calls for.
    const auto items = dropped({"http://web.example/", url("notes.txt")});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], droppedLink("text/uri-list", "http://web.example/", "", 1));
    EXPECT_EQ(items[1], droppedFile(ikTextFile, "text/plain", container(), "notes.txt", 2));
}

TEST(DragContext, GivesTheSourceWindowTheOperationsAndTheProposedOperation)
{
    TDragContext context;
    // An arbitrary value that only has to come out again unchanged in the item.
    context.sourceWindow = 0x1234;
    context.possibleActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    context.proposedAction = Qt::MoveAction;
    const auto items = readDragItems(*mimeData({{"text/plain", "http://a.example/"}}), context);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SourceWindow, 0x1234u);
    EXPECT_EQ(items[0].SupportedOps, doCopyable | doMoveable | doLinkable);
    EXPECT_EQ(items[0].Operation, TDragOperation::Move);

    // The same context is used again with only the actions changed, so the second read must follow
    // the new values.
    context.possibleActions = Qt::LinkAction;
    // IgnoreAction stands for no proposal and becomes Unknown, not Default.
    context.proposedAction = Qt::IgnoreAction;
    const auto linked = readDragItems(*mimeData({{"text/plain", "x"}}), context);
    // at() throws on an empty result, so a drag that gave no item fails the test instead of
    // reading past the end.
    EXPECT_EQ(linked.at(0).SupportedOps, doLinkable);
    EXPECT_EQ(linked.at(0).Operation, TDragOperation::Unknown);
}

TEST(DragText, IsCutPastTheLongestAddressWithoutSplittingACharacter)
{
    // The accented letter takes two bytes in UTF-8 and starts at the last byte that fits, so a cut
    // at DragTextLength would halve it. The whole letter has to go, leaving DragTextLength - 1
    // bytes.
    const QString title = QString(DragTextLength - 1, u'a') + QStringLiteral("\u00e9tude");
    const auto items =
        readDragItems(*mimeData({{"_NETSCAPE_URL", "http://a.example/\n" + title.toUtf8()}}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].TargetFileName, std::string(DragTextLength - 1, 'a'));

    // The prefix is 17 bytes, so this address is MaxAddressLength + 17 long and must still pass
    // whole; DragTextLength may therefore not be smaller than that sum.
    const std::string address = "http://a.example/" + std::string(MaxAddressLength, 'x');
    EXPECT_EQ(dragText(address), address);
    // Each character is a single byte here, so the cut falls exactly on the limit.
    EXPECT_EQ(dragText(address + std::string(DragTextLength, 'y')).size(), DragTextLength);
}

TEST(DropTarget, FirefoxsCopiedLinkGivesAddressAndTitle)
{
    // Addresses and titles alternate line by line, so four lines make two items. The "=" in the
    // first title must survive, since it is replaced only when the stored text is made.
    const QString text = QStringLiteral("https://a.example/?q=1\nA = B\nhttps://b.example/\nB");
    auto data = std::make_unique<QMimeData>();
    // The length is given in bytes, two for each UTF-16 unit, because the zero bytes inside would
    // otherwise end the data early. The units are in the machine's own order and have no byte
    // order mark.
    data->setData(QStringLiteral("text/x-moz-url"),
                  QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    const auto items = readDragItems(*data);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].SourceFileName, "https://a.example/?q=1");
    EXPECT_EQ(items[0].TargetFileName, "A = B");
    EXPECT_EQ(items[1].SourceFileName, "https://b.example/");
    EXPECT_EQ(items[1].TargetFileName, "B");
}

} // namespace
