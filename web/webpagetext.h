#pragma once
// A page as it is written: each line goes into the page's text at once, in
// Windows-1251 and ended by the line break, so that a page of many thousand
// rows is held once, as the bytes that are sent, and never as a list of
// lines to be joined and converted again.

#include <initializer_list>
#include <string>
#include <string_view>

namespace gw {

class TWebPageText {
public:
    TWebPageText(std::string& text, std::string_view lineBreak) : text_(text), lineBreak_(lineBreak) {}

    // One line, given in UTF-8.
    void Line(std::string_view utf8);
    void Lines(std::initializer_list<std::string_view> utf8);

private:
    std::string& text_;
    std::string_view lineBreak_;
};

} // namespace gw
