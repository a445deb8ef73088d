#include "web/webpagetext.h"

#include "core/cp1251.h"

#include <algorithm>

namespace gw {

void TWebPageText::Line(std::string_view utf8)
{
    if (abandoned_ && abandoned_->load(std::memory_order_relaxed))
        throw TWebPageAbandoned();
    // Most of a page is markup and numbers, the same in both encodings.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii)
        Append(utf8);
    else
        Append(Utf8ToCp1251(utf8));
    Append(lineBreak_);
}

void TWebPageText::Lines(std::initializer_list<std::string_view> utf8)
{
    for (const std::string_view line : utf8)
        Line(line);
}

void TWebPageText::Append(std::string_view bytes)
{
    GrowWithin(text_, bytes.size(), room_);
    text_ += bytes;
}

} // namespace gw
