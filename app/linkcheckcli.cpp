#include "app/linkcheckcli.h"

#include "app/bookmarkcli.h"
#include "app/commandline.h"

#include "bookmarks/linkchecker.h"
#include "tree/linktree.h"
#include "tree/tidy.h"
#include "tree/userfolders.h"

#include <QCoreApplication>
#include <QFile>

#include <array>
#include <cstdio>

#include <unistd.h>

namespace fs = std::filesystem;

int checkTreeLinks(const fs::path& treeDir)
{
    LinkTree tree;
    if (!loadTree(tree, treeDir, false))
        return 2;
    std::vector<CheckedLink> links = linksUnder(tree, 0);
    std::vector<std::string> addresses;
    addresses.reserve(links.size());
    for (const CheckedLink& link : links)
        addresses.push_back(link.address);

    LinkChecker checker;
    // A count that updates in place, for a person watching a terminal; a
    // script reading standard error gets the summary alone.
    const bool watched = isatty(fileno(stderr)) != 0;
    if (watched) {
        QObject::connect(&checker, &LinkChecker::progress, [](int done, int total) {
            std::fprintf(stderr, "\rlinvara: checking links: %d of %d", done, total);
            std::fflush(stderr);
        });
    }
    const std::vector<LinkCheck> results = checker.checkAll(addresses);
    if (watched)
        std::fprintf(stderr, "\r\033[K");
    if (checker.seemsOffline()) {
        std::fprintf(stderr,
                     "linvara: the check of the links stopped: the first %d host names did not "
                     "resolve, the machine seems to be offline\n",
                     checker.limits().offlineAfter);
        return 2;
    }
    if (results.size() != links.size()) {
        std::fprintf(stderr, "linvara: the check of the links was broken off\n");
        return 2;
    }
    std::array<int, 6> counts{};
    for (std::size_t k = 0; k < links.size(); ++k) {
        links[k].check = results[k];
        ++counts[static_cast<std::size_t>(results[k].status)];
        // An address that is not for the web (mailto:, javascript:) is no fault.
        if (results[k].status != LinkStatus::Fine && results[k].status != LinkStatus::NotChecked)
            std::printf("%s\n", checkLine(links[k]).c_str());
    }
    std::fflush(stdout);
    std::string summary =
        std::to_string(links.size()) + (links.size() == 1 ? " link" : " links") + " checked";
    for (const LinkStatus status :
         {LinkStatus::Fine, LinkStatus::Moved, LinkStatus::Gone, LinkStatus::Failing,
          LinkStatus::Unreachable, LinkStatus::NotChecked}) {
        summary += (status == LinkStatus::Fine ? ": " : ", ") +
                   std::to_string(counts[static_cast<std::size_t>(status)]) + " " +
                   statusName(status);
    }
    std::fprintf(stderr, "linvara: %s\n", summary.c_str());
    const int fine = counts[static_cast<std::size_t>(LinkStatus::Fine)] +
                     counts[static_cast<std::size_t>(LinkStatus::NotChecked)];
    return fine == static_cast<int>(links.size()) ? 0 : 1;
}

int runLinkCheckCommand(const CommandLine& commandLine)
{
    fs::path treeDir;
    try {
        treeDir =
            commandLine
                .places(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
                        UserFolders::fromEnvironment())
                .treeDir;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linvara: %s\n", e.what());
        return 2;
    }
    return checkTreeLinks(treeDir);
}
