#pragma once

#include "tests/support/scratchdir.h"
#include "tree/linktree.h"
#include "tree/treefiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A tree loaded from files made for the test; the files may differ in shape.
class LoadedTreeTest : public ::testing::Test
{
protected:
    using Lines = std::vector<std::string>;

    void load(const std::string& names, const std::string& urls)
    {
        writeBytes(dir / NameTreeFile, names);
        writeBytes(dir / UrlTreeFile, urls);
        tree.load(dir.path());
    }
    Lines names() const { return tree.mainOutline().lines(); }
    Lines stored() const { return tree.shadowOutline().lines(); }

    ScratchDir dir;
    LinkTree tree;
};
