#include "platform/dragdata.h"

std::string dragText(std::string text)
{
    if (text.size() > DragTextLength) {
        std::size_t end = DragTextLength;
        // Back off over continuation bytes to the start of the cut character.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

std::string dragText(const QString& text)
{
    return dragText(text.toStdString());
}
