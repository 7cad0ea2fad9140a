#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rev::telem
{
/** Who runs this process, as redaction must know it: the home folders (as given and with links
    resolved, no trailing separator, never the root) and the login names. */
struct UserNames
{
    std::vector<std::string> homes;
    std::vector<std::string> logins;
};

/** $HOME and the password entry's home; $USER, $LOGNAME and the password entry's name. Read at
    each call (tests change the environment); any thread. */
UserNames thisUser();

/** The text with the user-name component after "/Users/", "\Users\", "\\Users\\" (JSON-escaped)
    and "/home/" (ASCII letters without case) replaced by "USER"; "Shared", "Public", "Default",
    "All Users", "USER" and empty components stay; then this process's user as below. Any thread. */
std::string redactUserPaths (std::string_view text);

/** The folder redaction above, and then wherever the user's home folder stands, it becomes "~", and a path component
    (after "/" or "\\", up to a stop character) that is exactly a login name becomes "USER". Only
    whole components are replaced, so a short login never eats into other words. */
std::string redactUserPaths (std::string_view text, const UserNames& user);

/** The same redaction inside binary data without changing its length: the component's bytes
    become "_" in the 8-bit form and "_" followed by a zero byte in the UTF-16LE form (at any
    alignment). The prefixes match ASCII letters without case. Then this process's user as below.
    Returns the components replaced. */
int redactUserPathsInPlace (std::string& bytes);

/** The folder redaction above, and the user's home folder (every byte but its separators) and each path component
    that is exactly a login name become "_", in both forms. */
int redactUserPathsInPlace (std::string& bytes, const UserNames& user);

/** Every occurrence of each value of at least 8 bytes, and of its widened (UTF-16LE) form, becomes
    "_" bytes (the zero bytes of the wide form stay). Returns the occurrences blanked. */
int blankValuesInPlace (std::string& bytes, const std::vector<std::string>& values);

/** The last path component that names a bundle (".app", ".vst3", ...; case ignored), else the last
    component; empty for an empty path. */
std::string bundleOrFileName (std::string_view path);

/** A short text made safe for a tag: control bytes to spaces, trimmed, user folders redacted, a
    path reduced to its bundle or file name, cut to 200 bytes on a character boundary. */
std::string sanitizeText (std::string_view text);

/** Whether the text names the product ("Corvane" or its bundle identifier; case-sensitive). */
bool productNamed (std::string_view text);

/** Whether the program's file name begins with the prefix of the product's own tools. */
bool isOwnToolPath (std::string_view path);
} // namespace rev::telem
