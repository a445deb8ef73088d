#pragma once
// A page as it is written: each line goes into the page's text at once, in
// Windows-1251 and ended by the line break, so that a page of many thousand
// rows is held once, as the bytes that are sent, and never as a list of
// lines to be joined and converted again. The text grows only with room
// taken for it (TNoRoom when there is none).

#include "core/memoryroom.h"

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
    // room: what the text's growth is taken from; null counts nothing.
    // abandoned, when given, is set once nobody waits for the page (its
    // client has gone): the next line throws TWebPageAbandoned.
    TWebPageText(std::string& text, std::string_view lineBreak, TMemoryRoom* room = nullptr,
                 const std::atomic<bool>* abandoned = nullptr)
        : text_(text), lineBreak_(lineBreak), room_(room), abandoned_(abandoned)
    {
    }

    // One line, given in UTF-8.
    void Line(std::string_view utf8);
    void Lines(std::initializer_list<std::string_view> utf8);
    // The bytes written so far.
    std::size_t Size() const { return text_.size(); }

private:
    void Append(std::string_view bytes);

    std::string& text_;
    std::string_view lineBreak_;
    TMemoryRoom* room_;
    const std::atomic<bool>* abandoned_;
};

} // namespace gw
