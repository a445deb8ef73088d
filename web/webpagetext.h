#pragma once
// A page as it is written: each line goes into the page's text at once, in
// Windows-1251 and ended by the line break, so that a page of many thousand
// rows is held once, as the bytes that are sent, and never as a list of
// lines to be joined and converted again. The text grows only with room
// taken for it (TNoRoom when there is none).

#include "core/memoryroom.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace gw {

class TWebPageText {
public:
    // room: what the text's growth is taken from; null counts nothing.
    TWebPageText(std::string& text, std::string_view lineBreak, TMemoryRoom* room = nullptr)
        : text_(text), lineBreak_(lineBreak), room_(room)
    {
    }

    // One line, given in UTF-8.
    void Line(std::string_view utf8);
    void Lines(std::initializer_list<std::string_view> utf8);

private:
    void Append(std::string_view bytes);

    std::string& text_;
    std::string_view lineBreak_;
    TMemoryRoom* room_;
};

} // namespace gw
