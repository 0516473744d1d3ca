// The drag-source layer: what other programs, and the tree itself, are
// offered for a link dragged out of the tree.
#include "platform/dragsource.h"
#include "platform/droptarget.h"
#include "tests/dragdrop/dragdatatesting.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Checks the drag-source layer in both directions: draggedLink builds a record for one link,
// offeredData turns it into mime data, and the tests look either at the formats and bytes offered
// or at what readDragItems makes of them. The kind passed in decides the route, the private format
// alone for ikPrivate, or text and, where the address is a URL, a URL list for ikOther. The last
// test needs no mime data and maps operation flags to Qt actions and back.
TDragData draggedLink(std::int32_t kind, const char* address)
{
    TDragData d;
    d.ItemKind = kind;
    d.MechanismKind = kind;
    d.RenderString = "<DRM_OS2FILE,DRF_TEXT>";
    d.ContainerName = " ";
    d.SourceFileName = address;
    d.SupportedOps = doCopyable;
    d.Operation = TDragOperation::Copy;
    d.ItemId = 1;
    return d;
}

TEST(OfferedData, TheTreesOwnItemGoesInThePrivateFormatAlone)
{
    // The whole format list is compared, so an extra text or URL form beside the private one would
    // fail here. The second "=" in the address shows that the bytes pass through uncut.
    const auto data = offeredData(draggedLink(ikPrivate, "http://a.example/?q=a=b"));
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("application/x-linvara-node")});
    EXPECT_EQ(data->data(QStringLiteral("application/x-linvara-node")),
              QByteArray("http://a.example/?q=a=b"));
}

TEST(OfferedData, AnAddressGoesOutAsUrlAndTextWithoutATitle)
{
    const auto data = offeredData(draggedLink(ikOther, "http://a.example/?q=a=b"));
    EXPECT_FALSE(data->hasFormat(QStringLiteral("application/x-linvara-node")));
    EXPECT_FALSE(data->hasHtml());
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl(QStringLiteral("http://a.example/?q=a=b"))});
    EXPECT_EQ(data->text(), QStringLiteral("http://a.example/?q=a=b"));
}

TEST(OfferedData, AnAddressThatIsNoUrlGoesOutAsTextOnly)
{
    // Without a scheme there is no URL to offer, so a bare host name is treated like any other
    // words.
    for (const char* address : {"www.example.com", "not a url", ""}) {
        const auto data = offeredData(draggedLink(ikOther, address));
        EXPECT_FALSE(data->hasUrls()) << address;
        EXPECT_EQ(data->text(), QString::fromUtf8(address));
    }
}

// Dropped back on the tree, a link dragged out of it is a link again, with
// no title; the tree's own item is taken only from this program.
TEST(OfferedData, ReadsBackAsTheSameAddress)
{
    EXPECT_EQ(readDragItems(*offeredData(draggedLink(ikOther, "http://a.example/?q=a=b"))),
              std::vector<TDragData>{droppedLink("text/uri-list", "http://a.example/?q=a=b", "")});
    // No URL list is offered for "a.example", so it comes back through text/plain; the full URL
    // above is offered in both forms and the list wins.
    EXPECT_EQ(readDragItems(*offeredData(draggedLink(ikOther, "a.example"))),
              std::vector<TDragData>{droppedLink("text/plain", "a.example", "")});
    TDragContext ours;
    ours.fromThisProgram = true;
    EXPECT_EQ(readDragItems(*offeredData(draggedLink(ikPrivate, "http://a.example/")), ours),
              std::vector<TDragData>{droppedNode("http://a.example/")});
}

TEST(DropActions, FollowTheSupportedOperationsAndTheOperation)
{
    EXPECT_EQ(dropActionsFor(doCopyable), Qt::CopyAction);
    EXPECT_EQ(dropActionsFor(doCopyable | doMoveable | doLinkable),
              Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(dropActionsFor(doLinkable), Qt::LinkAction);
    // No flag at all still gives Copy, so 0 would come back as doCopyable; the loop over the flags
    // below therefore starts at 1.
    EXPECT_EQ(dropActionsFor(0), Qt::CopyAction);
    EXPECT_EQ(dropActionFor(TDragOperation::Copy), Qt::CopyAction);
    EXPECT_EQ(dropActionFor(TDragOperation::Move), Qt::MoveAction);
    EXPECT_EQ(dropActionFor(TDragOperation::Link), Qt::LinkAction);
    EXPECT_EQ(dropActionFor(TDragOperation::Default), Qt::IgnoreAction);
    EXPECT_EQ(dropActionFor(TDragOperation::Unknown), Qt::IgnoreAction);
    // What arrives reads back as it was sent.
    for (std::uint32_t ops = 1; ops <= (doCopyable | doMoveable | doLinkable); ++ops)
        EXPECT_EQ(supportedOpsFor(dropActionsFor(ops)), ops) << ops;
    // Default is left out because it shares IgnoreAction with Unknown and so cannot be told apart
    // on the way back.
    for (auto op : {TDragOperation::Copy, TDragOperation::Move, TDragOperation::Link})
        EXPECT_EQ(operationFor(dropActionFor(op)), op);
    EXPECT_EQ(operationFor(Qt::IgnoreAction), TDragOperation::Unknown);
}

} // namespace
