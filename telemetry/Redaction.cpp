/*
 * Removes user names and home folders from text and binary buffers before they leave as telemetry,
 * and shortens paths to a bundle or file name. Redaction runs in two stages: first the component
 * after a known user folder prefix, then the homes and logins of the running user as thisUser
 * collects them. Text may change length ("USER", "~"), while the in-place variants overwrite with
 * "_" so that offsets in a binary stay valid, and they search both 8-bit and UTF-16LE forms.
 * sanitizeText chains the text stage with path shortening and a length cut. The environment is
 * read again at each call of thisUser; the password entry is the one cached state.
 */
#include "telemetry/Redaction.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace rev::telem
{
namespace
{
constexpr size_t maxComponent = 64;
constexpr size_t maxSanitized = 200;

// The doubled form is needed for JSON-escaped paths: with the single form alone the match would
// start at the second backslash, the component after it would be empty, and the name would stay.
constexpr std::array<std::string_view, 4> textPrefixes{ "/Users/", "\\\\Users\\\\", "\\Users\\", "/home/" };
constexpr std::array<std::string_view, 3> bytePrefixes{ "/Users/", "\\Users\\", "/home/" };
// Compared with exact case, so "shared" is redacted but "Shared" stays. "USER" is here so that
// text redacted once passes through again unchanged.
constexpr std::array<std::string_view, 5> keptComponents{ "USER", "Shared", "Public", "Default", "All Users" };
constexpr std::array<std::string_view, 14> bundleSuffixes{ ".app", ".component", ".vst3", ".vst", ".aaxplugin", ".clap", ".bundle",
                                                           ".framework", ".plugin", ".appex", ".xpc", ".kext", ".dext", ".driver" };
constexpr std::array<std::string_view, 1> ownToolPrefixes{ "corvane_" };

char lowerAscii (char c) noexcept
{
    // Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters compare
    // exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
}

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii (a[i]) != lowerAscii (b[i]))
            return false;
    return true;
}

bool endsWithIgnoringCase (std::string_view text, std::string_view suffix) noexcept
{
    // The size test must come first: without it the subtraction would wrap for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && equalsIgnoringCase (text.substr (text.size() - suffix.size()), suffix);
}

bool isStopCharacter (unsigned char c) noexcept
{
    // Zero is tested apart because the view is built from a C string and so ends before its
    // terminator.
    return std::string_view ("/\\|\t\n\r\"'),;<>").find (static_cast<char> (c)) != std::string_view::npos || c == 0;
}

bool isKeptComponent (std::string_view component) noexcept
{
    // An empty component counts as kept, so a prefix at the end of the data or before another
    // separator is not counted as a replacement.
    if (component.empty())
        return true;
    for (auto kept : keptComponents)
        if (component == kept)
            return true;
    return false;
}

/** The 8-bit component after a prefix in a buffer: up to a stop character or a control byte. */
size_t byteComponentLength (const std::string& bytes, size_t from)
{
    size_t length = 0;
    while (from + length < bytes.size() && length < maxComponent)
    {
        const auto c = static_cast<unsigned char> (bytes[from + length]);
        if (isStopCharacter (c) || c < 0x20)
            break;
        ++length;
    }
    return length;
}

int redactByteForm (std::string& bytes, std::string_view prefix)
{
    int count = 0;
    // The bound leaves room for a whole prefix at each position, so shorter remainders are not
    // examined.
    for (size_t at = 0; at + prefix.size() <= bytes.size();)
    {
        if (!equalsIgnoringCase (std::string_view (bytes).substr (at, prefix.size()), prefix))
        {
            ++at;
            continue;
        }
        const size_t start = at + prefix.size();
        const size_t length = byteComponentLength (bytes, start);
        if (!isKeptComponent (std::string_view (bytes).substr (start, length)))
        {
            for (size_t i = 0; i < length; ++i)
                bytes[start + i] = '_';
            ++count;
        }
        // Resumes on the character that ended the component, not after it, because that separator
        // may open the next match.
        at = start + length;
    }
    return count;
}

bool wideMatchAt (const std::string& bytes, size_t at, std::string_view prefix)
{
    // Each prefix character takes two bytes, so "/Users/" needs 14 bytes from here.
    if (at + prefix.size() * 2 > bytes.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii (bytes[at + 2 * i]) != lowerAscii (prefix[i]) || bytes[at + 2 * i + 1] != 0)
            return false;
    return true;
}

int redactWideForm (std::string& bytes, std::string_view prefix)
{
    int count = 0;
    // Steps by single bytes, not by pairs, since a UTF-16 string inside a binary may start at an
    // odd offset.
    for (size_t at = 0; at < bytes.size();)
    {
        if (!wideMatchAt (bytes, at, prefix))
        {
            ++at;
            continue;
        }
        const size_t start = at + prefix.size() * 2;
        std::string component;
        size_t pairs = 0;
        while (pairs < maxComponent && start + 2 * pairs + 1 < bytes.size())
        {
            const auto low = static_cast<unsigned char> (bytes[start + 2 * pairs]);
            const auto high = static_cast<unsigned char> (bytes[start + 2 * pairs + 1]);
            if (high == 0 && (isStopCharacter (low) || low < 0x20))
                break;
            // A unit with a non-zero high byte is noted as "?", which occurs in none of the kept
            // names, so such a component is always redacted.
            component += high == 0 ? static_cast<char> (low) : '?';
            ++pairs;
        }
        if (!isKeptComponent (component))
        {
            for (size_t i = 0; i < pairs; ++i)
            {
                bytes[start + 2 * i] = '_';
                // The high byte is cleared too; otherwise a non-Latin unit would become some other
                // character instead of "_".
                bytes[start + 2 * i + 1] = 0;
            }
            ++count;
        }
        at = start + 2 * pairs;
    }
    return count;
}

// The pattern must not be empty, or the search would find the same place forever;
// blankValuesInPlace passes at least 8 bytes. For the wide form the step of 2 overwrites the low
// bytes and leaves the zero bytes between them.
int blankOccurrences (std::string& bytes, const std::string& pattern, bool isWide)
{
    int count = 0;
    for (size_t at = bytes.find (pattern); at != std::string::npos; at = bytes.find (pattern, at + pattern.size()))
    {
        for (size_t i = 0; i < pattern.size(); i += isWide ? 2 : 1)
            bytes[at + i] = '_';
        ++count;
    }
    return count;
}

bool isSeparator (char c) noexcept
{
    return c == '/' || c == '\\';
}

/** The text as UTF-16LE bytes; bytes that are not UTF-8 are widened one by one. */
std::string utf16le (const std::string& text)
{
    std::string wide;
    const auto unit = [&wide] (std::uint32_t u)
    {
        wide += static_cast<char> (u & 0xFF);
        wide += static_cast<char> ((u >> 8) & 0xFF);
    };
    for (size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start a character,
        // such as a stray continuation byte.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2
                                         : (c >> 4) == 0xE   ? 3
                                         : (c >> 3) == 0x1E  ? 4
                                                             : 0;
        bool isValid = length > 0 && i + length <= text.size();
        std::uint32_t point = length == 1 ? c : length == 2 ? (c & 0x1Fu)
                                            : length == 3   ? (c & 0x0Fu)
                                                            : (c & 0x07u);
        for (size_t k = 1; isValid && k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + k]);
            isValid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3Fu);
        }
        if (!isValid)
        {
            // Only this one byte is consumed, so decoding picks up again at the very next byte: FF
            // becomes FF 00.
            unit (c);
            ++i;
            continue;
        }
        if (point >= 0x10000)
        {
            // Points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, giving D83D
            // and DE00, stored as 3D D8 00 DE.
            point -= 0x10000;
            unit (0xD800 + (point >> 10));
            unit (0xDC00 + (point & 0x3FF));
        }
        else
        {
            unit (point);
        }
        i += length;
    }
    return wide;
}

/** Whether the text at `at` ends a path component or a path: its end, a stop character or a control
    character (in UTF-16LE: such a character with a zero high byte). */
bool endsPathAt (const std::string& bytes, size_t at, bool isWide)
{
    if (!isWide)
        return at >= bytes.size() || isStopCharacter (static_cast<unsigned char> (bytes[at])) || static_cast<unsigned char> (bytes[at]) < 0x20;
    // Fewer than two bytes left cannot hold another unit, so this counts as the end.
    if (at + 1 >= bytes.size())
        return true;
    const auto low = static_cast<unsigned char> (bytes[at]);
    return bytes[at + 1] == 0 && (isStopCharacter (low) || low < 0x20);
}

bool followsSeparator (const std::string& bytes, size_t at, bool isWide)
{
    const size_t unit = isWide ? 2 : 1;
    // The start of the data does not count as following a separator, so a login standing first in
    // a text is left alone. The size test also guards the reads before `at`.
    return at >= unit && isSeparator (bytes[at - unit]) && (!isWide || bytes[at - 1] == 0);
}

/** Replaces each whole occurrence of the pattern (ending a component, and after a separator when
    asked) in place with "_" units, keeping separators when asked. */
int blankWholeInPlace (std::string& bytes, const std::string& pattern, bool isWide, bool needsSeparatorBefore, bool keepsSeparators)
{
    if (pattern.empty())
        return 0;
    int count = 0;
    // Advances by one byte, not by the pattern length, so that a rejected hit cannot hide a valid
    // one overlapping it.
    for (size_t at = bytes.find (pattern); at != std::string::npos; at = bytes.find (pattern, at + 1))
    {
        // With the pattern "/var/bob", the text "/var/bob/x" passes and "/var/bobby" does not, as
        // "b" ends no component.
        if (!endsPathAt (bytes, at + pattern.size(), isWide) || (needsSeparatorBefore && !followsSeparator (bytes, at, isWide)))
            continue;
        const size_t unit = isWide ? 2 : 1;
        for (size_t i = 0; i + unit <= pattern.size(); i += unit)
        {
            // Keeping separators turns "/var/bob" into "/___/___", so the depth of the path can
            // still be read.
            if (keepsSeparators && isSeparator (bytes[at + i]) && (!isWide || bytes[at + i + 1] == 0))
                continue;
            bytes[at + i] = '_';
            if (isWide)
                bytes[at + i + 1] = 0;
        }
        ++count;
    }
    return count;
}

// The pattern must not be empty, since a match would then not advance; the lists built by thisUser
// hold no empty entries. The neighbours are checked in the source text, not in the result, so
// earlier replacements do not affect later matches. With login "bob", "/data/bob/x" becomes
// "/data/USER/x" and "/data/bobby" stays.
std::string replaceWhole (const std::string& text, const std::string& pattern, std::string_view replacement, bool needsSeparatorBefore)
{
    std::string result;
    result.reserve (text.size());
    for (size_t at = 0; at < text.size();)
    {
        if (text.compare (at, pattern.size(), pattern) == 0 && endsPathAt (text, at + pattern.size(), false)
            && (!needsSeparatorBefore || followsSeparator (text, at, false)))
        {
            result.append (replacement);
            at += pattern.size();
        }
        else
        {
            result += text[at++];
        }
    }
    return result;
}

// A login is usable only if it could be one whole path component: not empty, not a kept name, and
// free of separators, other stop characters and control bytes.
bool isRedactedLogin (const std::string& login)
{
    return !isKeptComponent (login) && std::none_of (login.begin(), login.end(), [] (char c)
                                                     { return isStopCharacter (static_cast<unsigned char> (c)) || static_cast<unsigned char> (c) < 0x20; });
}

void addUnique (std::vector<std::string>& list, std::string value)
{
    if (!value.empty() && std::find (list.begin(), list.end(), value) == list.end())
        list.push_back (std::move (value));
}

void addHome (std::vector<std::string>& homes, std::string path)
{
    // "/home/anna/" becomes "/home/anna", so it also matches where no separator follows. The size
    // test leaves the root as "/", which the next check refuses: replacing it would hit unrelated
    // paths.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.size() < 2 || path[0] != '/')
        return;
    char resolved[PATH_MAX];
    // Fails when the folder does not exist, for example; `resolved` must not be read then, and
    // only the given spelling is added.
    const bool isResolved = ::realpath (path.c_str(), resolved) != nullptr;
    addUnique (homes, path);
    if (isResolved && std::string_view (resolved).size() >= 2)
        addUnique (homes, resolved);
}

struct PasswordEntry
{
    std::string name, home;
};

const PasswordEntry& passwordEntry()
{
    // Looked up once per process; initialisation of a local static is thread-safe. When the lookup
    // fails both strings stay empty, and addHome and isRedactedLogin drop them.
    static const PasswordEntry entry = []
    {
        PasswordEntry found;
        std::vector<char> buffer (16384);
        passwd record{};
        passwd* result = nullptr;
        if (::getpwuid_r (::getuid(), &record, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
            found = { result->pw_name != nullptr ? result->pw_name : "", result->pw_dir != nullptr ? result->pw_dir : "" };
        return found;
    }();
    return entry;
}

std::string environmentText (const char* name)
{
    // An unset variable must become an empty string, as building a std::string from null is
    // undefined.
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}
} // namespace

namespace
{
std::string redactUserFolders (std::string_view text)
{
    std::string result;
    result.reserve (text.size());
    for (size_t at = 0; at < text.size();)
    {
        std::string_view matched;
        for (auto prefix : textPrefixes)
            if (equalsIgnoringCase (text.substr (at, prefix.size()), prefix))
            {
                matched = prefix;
                break;
            }
        if (matched.empty())
        {
            result += text[at++];
            continue;
        }

        // The prefix is copied as it was written, so "/users/anna/Music" becomes
        // "/users/USER/Music".
        result.append (text.substr (at, matched.size()));
        at += matched.size();
        size_t length = 0;
        while (at + length < text.size() && length < maxComponent && !isStopCharacter (static_cast<unsigned char> (text[at + length])))
            ++length;
        const auto component = text.substr (at, length);
        result.append (isKeptComponent (component) ? component : std::string_view ("USER"));
        at += length;
    }
    return result;
}

int redactUserFoldersInPlace (std::string& bytes)
{
    int count = 0;
    for (auto prefix : bytePrefixes)
        count += redactByteForm (bytes, prefix);
    for (auto prefix : bytePrefixes)
        count += redactWideForm (bytes, prefix);
    return count;
}
} // namespace

UserNames thisUser()
{
    UserNames user;
    addHome (user.homes, environmentText ("HOME"));
    addHome (user.homes, passwordEntry().home);
    // The three sources often agree; addUnique keeps one copy, so the same login is not searched
    // for twice.
    for (const auto& login : { environmentText ("USER"), environmentText ("LOGNAME"), passwordEntry().name })
        if (isRedactedLogin (login))
            addUnique (user.logins, login);
    return user;
}

std::string redactUserPaths (std::string_view text)
{
    return redactUserPaths (text, thisUser());
}

std::string redactUserPaths (std::string_view text, const UserNames& user)
{
    // The order matters. A home below "/Users/" or "/home/" is already changed here, so "~"
    // appears for homes elsewhere. Homes go before logins: with home "/data/anna" and login
    // "anna", replacing the login first would leave "/data/USER" and the home would no longer be
    // found.
    auto result = redactUserFolders (text);
    for (const auto& home : user.homes)
        if (result.find (home) != std::string::npos)
            result = replaceWhole (result, home, "~", false);
    for (const auto& login : user.logins)
        if (result.find (login) != std::string::npos)
            result = replaceWhole (result, login, "USER", true);
    return result;
}

int redactUserPathsInPlace (std::string& bytes)
{
    return redactUserPathsInPlace (bytes, thisUser());
}

int redactUserPathsInPlace (std::string& bytes, const UserNames& user)
{
    int count = redactUserFoldersInPlace (bytes);
    for (const auto& home : user.homes)
        count += blankWholeInPlace (bytes, home, false, false, true) + blankWholeInPlace (bytes, utf16le (home), true, false, true);
    for (const auto& login : user.logins)
        if (isRedactedLogin (login))
            count += blankWholeInPlace (bytes, login, false, true, false) + blankWholeInPlace (bytes, utf16le (login), true, true, false);
    return count;
}

int blankValuesInPlace (std::string& bytes, const std::vector<std::string>& values)
{
    int count = 0;
    for (const auto& value : values)
    {
        // Short values are skipped, as they could match unrelated bytes by chance.
        if (value.size() < 8)
            continue;
        count += blankOccurrences (bytes, value, false);
        std::string wide;
        for (char c : value)
        {
            // Bytes are widened without decoding, which equals UTF-16LE for ASCII values.
            wide += c;
            wide += '\0';
        }
        count += blankOccurrences (bytes, wide, true);
    }
    return count;
}

std::string bundleOrFileName (std::string_view path)
{
    std::vector<std::string_view> components;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i)
    {
        // The loop runs one past the end so that the last component is closed as well; repeated
        // separators yield none.
        if (i == path.size() || path[i] == '/' || path[i] == '\\')
        {
            if (i > start)
                components.push_back (path.substr (start, i - start));
            start = i + 1;
        }
    }
    // Searched from the end, so the innermost bundle wins:
    // "Host.app/Contents/PlugIns/X.appex/Contents/MacOS/X" gives "X.appex". A component that is
    // only a suffix does not count.
    for (auto it = components.rbegin(); it != components.rend(); ++it)
        for (auto suffix : bundleSuffixes)
            if (it->size() > suffix.size() && endsWithIgnoringCase (*it, suffix))
                return std::string (*it);
    return components.empty() ? std::string() : std::string (components.back());
}

std::string sanitizeText (std::string_view text)
{
    std::string clean (text);
    for (auto& c : clean)
        if (static_cast<unsigned char> (c) < 0x20 || c == 0x7F)
            c = ' ';
    const auto first = clean.find_first_not_of (' ');
    if (first == std::string::npos)
        return {};
    clean = clean.substr (first, clean.find_last_not_of (' ') - first + 1);

    // Redaction must precede the shortening: "/home/anna" would otherwise be reduced to "anna",
    // with no prefix left to recognise it by.
    auto result = redactUserPaths (clean);
    if (result.find_first_of ("/\\") != std::string::npos)
        result = bundleOrFileName (result);
    if (result.size() > maxSanitized)
    {
        size_t cut = maxSanitized;
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. A three-byte
        // character at 199 to 201 moves the cut from 200 to 199, so it goes as a whole.
        while (cut > 0 && (static_cast<unsigned char> (result[cut]) & 0xC0) == 0x80)
            --cut;
        result.resize (cut);
    }
    return result;
}

bool productNamed (std::string_view text)
{
    return text.find ("Corvane") != std::string_view::npos || text.find ("com.ostrandworks.corvane") != std::string_view::npos;
}

bool isOwnToolPath (std::string_view path)
{
    // Only the file name counts; a folder with the prefix does not make the program an own tool.
    const auto slash = path.find_last_of ("/\\");
    const auto fileName = slash == std::string_view::npos ? path : path.substr (slash + 1);
    for (auto prefix : ownToolPrefixes)
        if (fileName.size() >= prefix.size() && equalsIgnoringCase (fileName.substr (0, prefix.size()), prefix))
            return true;
    return false;
}
} // namespace rev::telem
