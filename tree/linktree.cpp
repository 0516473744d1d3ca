#include "tree/linktree.h"

#include "tree/outline.h"

#include <algorithm>

std::string_view namePart(std::string_view storedText)
{
    const auto eq = storedText.find('=');
    return eq == std::string_view::npos ? storedText : storedText.substr(0, eq);
}

std::string_view addressPart(std::string_view storedText)
{
    const auto eq = storedText.find('=');
    return eq == std::string_view::npos ? storedText : storedText.substr(eq + 1);
}

std::string cleanNodeText(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean) {
        if (c == '\r' || c == '\n' || c == '\x1a')
            c = ' ';
    }
    clean.erase(0, std::min(clean.find_first_not_of("\t "), clean.size()));
    if (clean.size() > MaxTextLength)
        clean.resize(MaxTextLength);
    return clean;
}
