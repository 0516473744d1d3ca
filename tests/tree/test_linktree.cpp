#include "tree/linktree.h"

#include <gtest/gtest.h>

#include <string>

TEST(LinkTree, SplitsStoredTextAtFirstEquals)
{
    struct Row
    {
        std::string stored, name, address;
    };
    const Row rows[] = {
        {"Home=http://a.example/", "Home", "http://a.example/"},
        {"Q=http://a.example/?x=1&y=2", "Q", "http://a.example/?x=1&y=2"},
        {"=http://a.example/", "", "http://a.example/"},
        {"Name=", "Name", ""},
        {"Folder", "Folder", "Folder"},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(namePart(r.stored), r.name) << r.stored;
        EXPECT_EQ(addressPart(r.stored), r.address) << r.stored;
    }
}

TEST(LinkTree, CleanNodeTextMakesATextTheFilesKeep)
{
    struct Row
    {
        std::string in, out;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"\t \tindented", "indented"},
        {"two\r\nlines", "two  lines"},
        {"eof\x1a"
         "mark",
         "eof mark"},
        {"\r\n\tafter a line end", "after a line end"},
        {"inner\ttab kept", "inner\ttab kept"},
        {"", ""},
        {std::string(300, 'z'), std::string(255, 'z')},
        {"  " + std::string(300, 'q'), std::string(255, 'q')},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cleanNodeText(r.in), r.out) << r.in;
}
