#pragma once

#include <streambuf>
#include <string_view>

namespace rvb
{
/** A read-only stream buffer over text that someone else owns, so streams read it uncopied. */
class ViewBuf : public std::streambuf
{
public:
    explicit ViewBuf (std::string_view text)
    {
        auto* begin = const_cast<char*> (text.data());
        setg (begin, begin, begin + text.size());
    }
};
} // namespace rvb
