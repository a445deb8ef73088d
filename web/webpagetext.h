#pragma once
// A page as it is written: each line goes into the page's text at once, in
// Windows-1251 and ended by the line break, so that a page of many thousand
// rows is held once, as the bytes that are sent, and never as a list of
// lines to be joined and converted again.

#include <atomic>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gw {

// Thrown where a page is written that nobody waits for any more.
class TWebPageAbandoned : public std::runtime_error {
public:
    TWebPageAbandoned() : std::runtime_error("the page's client has gone") {}
};

class TWebPageText {
public:
    // abandoned, when given, is set once nobody waits for the page (its
    // client has gone): the next line throws TWebPageAbandoned.
    TWebPageText(std::string& text, std::string_view lineBreak, const std::atomic<bool>* abandoned = nullptr)
        : text_(text), lineBreak_(lineBreak), abandoned_(abandoned)
    {
    }

    // One line, given in UTF-8.
    void Line(std::string_view utf8);
    void Lines(std::initializer_list<std::string_view> utf8);

private:
    std::string& text_;
    std::string_view lineBreak_;
    const std::atomic<bool>* abandoned_;
};

} // namespace gw
