/*
 * Checks how personal data is removed from text and from raw bytes. The text functions may change
 * the length and insert USER or ~, while the in-place ones overwrite with underscores so that
 * offsets in binary data stay valid. Most tests are tables of input and expected output; the byte
 * tests repeat them with widened text and different starting offsets. The last tests cover the
 * helpers that shorten paths, tidy short texts and recognise the product's own names.
 */
#include "telemetry/Redaction.h"

#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
// Puts a zero byte after each character, which for ASCII equals UTF-16 in little-endian order.
// Other characters would not come out right, so the tables that use it hold ASCII alone.
std::string widened (const std::string& text)
{
    std::string wide;
    for (char c : text)
    {
        wide += c;
        wide += '\0';
    }
    return wide;
}
} // namespace

TEST (Redaction, ReplacesTheUserNameOfUserFoldersInText)
{
    struct Case
    {
        const char* label;
        std::string in, out;
    };
    // In the long name a match covers at most 64 characters: of 70, 64 become USER and 6 remain.
    // Public is a shared folder and no user's name, so it is kept. A prefix with no name after it
    // stays as it is.
    const Case cases[] = {
        { "windows", "D:\\Users\\abc\\Music\\x.wav", "D:\\Users\\USER\\Music\\x.wav" },
        { "kept", "D:\\Users\\Public\\x", "D:\\Users\\Public\\x" },
        { "ends with the prefix", "a /home/", "a /home/" },
        { "json escaped", "D:\\\\Users\\\\abc\\\\x", "D:\\\\Users\\\\USER\\\\x" },
        { "any case", "/users/ABC/x", "/users/USER/x" },
        { "mac", "open /Users/anna/Song.wav failed", "open /Users/USER/Song.wav failed" },
        { "stops at a quote", "\"/home/bob\" and", "\"/home/USER\" and" },
        { "long name", "/home/" + std::string (70, 'n') + "/x", "/home/USER" + std::string (6, 'n') + "/x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (redactUserPaths (c.in), c.out) << c.label;
}

TEST (Redaction, BlanksUserNamesInBothByteFormsAtEveryAlignmentWithoutChangingTheLength)
{
    struct Case
    {
        const char* label;
        std::string path, redacted;
    };
    const Case cases[] = {
        { "mac", "/Users/abc/", "/Users/___/" },
        { "windows", "\\Users\\abc\\", "\\Users\\___\\" },
        { "windows in another case", "C:\\USERS\\abc\\", "C:\\USERS\\___\\" },
        { "lower-case mac", "/users/ABC/x", "/users/___/x" },
        { "linux", "/home/bob/x", "/home/___/x" },
        { "kept", "/Users/Shared/x", "/Users/Shared/x" },
    };
    for (const auto& c : cases)
    {
        for (size_t offset = 0; offset < 4; ++offset)
        {
            // Shifts the text by 0 to 3 bytes, so wide characters also start at odd positions,
            // where a scan in steps of two from the start would miss them.
            const std::string pad (offset, '\x01');
            std::string narrow = pad + c.path + "\x02";
            redactUserPathsInPlace (narrow);
            EXPECT_EQ (narrow, pad + c.redacted + "\x02") << c.label << " at " << offset;

            // The closing byte has no zero after it, so the wide text ends in an incomplete pair,
            // which has to stay untouched.
            std::string wide = pad + widened (c.path) + "\x7f";
            redactUserPathsInPlace (wide);
            EXPECT_EQ (wide, pad + widened (c.redacted) + "\x7f") << c.label << " wide at " << offset;
        }
    }
}

TEST (Redaction, ReplacesTheRealHomeAndWholeLoginComponentsWhereverTheyStand)
{
    // The home lies outside the usual user folders, and one login is a single letter. Such a short
    // name can be replaced only as a whole path component, or it would damage ordinary words.
    const UserNames user{ { "/srv/kraxl" }, { "kx", "a" } };
    struct Case
    {
        const char* label;
        std::string in, text, bytes;
    };
    // The text form turns /srv/kraxl into ~, while the byte form blanks the letters and keeps the
    // slashes: /___/_____ is as long as before. /srv/kraxl2 is another folder, because the match
    // must end at a separator or at the end of the text.
    const Case cases[] = {
        { "home elsewhere", "/srv/kraxl/Music/x.wav", "~/Music/x.wav", "/___/_____/Music/x.wav" },
        { "home at the end", "in /srv/kraxl", "in ~", "in /___/_____" },
        { "another folder that begins like the home", "/srv/kraxl2/x", "/srv/kraxl2/x", "/srv/kraxl2/x" },
        { "short login as a component", "/mnt/kx/x", "/mnt/USER/x", "/mnt/__/x" },
        { "one-letter login as a component", "D:\\data\\a\\x", "D:\\data\\USER\\x", "D:\\data\\_\\x" },
        { "login inside words and names", "kx a banana /mnt/kxy/a.wav", "kx a banana /mnt/kxy/a.wav", "kx a banana /mnt/kxy/a.wav" },
        { "the folder rule still first", "/home/kx/x", "/home/USER/x", "/home/__/x" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (redactUserPaths (c.in, user), c.text) << c.label;
        std::string narrow = "\x01" + c.in + "\x02";
        redactUserPathsInPlace (narrow, user);
        EXPECT_EQ (narrow, "\x01" + c.bytes + "\x02") << c.label;
        for (size_t offset = 0; offset < 2; ++offset)
        {
            std::string wide = std::string (offset, '\x01') + widened (c.in) + "\x7f";
            redactUserPathsInPlace (wide, user);
            EXPECT_EQ (wide, std::string (offset, '\x01') + widened (c.bytes) + "\x7f") << c.label << " wide at " << offset;
        }
    }
}

TEST (Redaction, KnowsThisProcesssHomeAndLoginFromTheEnvironment)
{
    // The trailing slash is deliberate: the stored home must come without it, or a path that ends
    // at the home would not match.
    const testing::ScopedEnvironmentVariable home ("HOME", "/srv/kraxl-test/");
    const testing::ScopedEnvironmentVariable login ("USER", "kx");
    const auto user = thisUser();
    EXPECT_NE (std::find (user.homes.begin(), user.homes.end(), "/srv/kraxl-test"), user.homes.end());
    EXPECT_NE (std::find (user.logins.begin(), user.logins.end(), "kx"), user.logins.end());
    // As a home, the root would match the start of every absolute path.
    EXPECT_EQ (std::find (user.homes.begin(), user.homes.end(), "/"), user.homes.end()) << "never the root";
    // Both rules act on one path: the home becomes ~ and the later component kx becomes USER.
    EXPECT_EQ (redactUserPaths ("/srv/kraxl-test/a/kx/b"), "~/a/USER/b");
}

TEST (Redaction, BlanksValuesOfEightBytesOrMoreInBothForms)
{
    std::string bytes = "xx machine yy " + widened ("machine") + " host-name-1 " + widened ("host-name-1");
    // The return value counts replacements. "machine" has seven bytes and gives 0; "host-name-1"
    // has eleven and is found once narrow and once wide, giving 2.
    EXPECT_EQ (blankValuesInPlace (bytes, { "machine" }), 0) << "seven bytes are ignored";
    EXPECT_EQ (blankValuesInPlace (bytes, { "host-name-1" }), 2);
    EXPECT_EQ (bytes, "xx machine yy " + widened ("machine") + " ___________ " + widened ("___________"));
}

TEST (Redaction, ReducesPathsToTheirBundleOrFileName)
{
    // A bundle folder along the path wins over the last component, as Host.app shows below.
    // Without a bundle the file name is used.
    EXPECT_EQ (bundleOrFileName ("D:\\Program Files\\Common Files\\VST3\\X.vst3\\Contents\\x86_64-win\\X.vst3"), "X.vst3");
    EXPECT_EQ (bundleOrFileName ("/Applications/Host.app/Contents/MacOS/Host"), "Host.app");
    EXPECT_EQ (bundleOrFileName ("a/b/c.dll"), "c.dll");
    EXPECT_EQ (bundleOrFileName (""), "");
}

TEST (Redaction, SanitisesShortTexts)
{
    EXPECT_EQ (sanitizeText ("  a\tb\x7f "), "a b");
    EXPECT_EQ (sanitizeText ("/Users/anna/Music/Take.wav"), "Take.wav");
    // The three-byte character fills bytes 200 to 202. A plain cut at 200 would leave its first
    // byte alone, which is invalid UTF-8, so the cut falls back to 199.
    std::string longText (199, 'a');
    longText += "\xe2\x82\xac"; // the 200th byte lies inside this character
    longText += std::string (48, 'b');
    EXPECT_EQ (sanitizeText (longText), std::string (199, 'a'));
}

TEST (Redaction, KnowsTheProductAndItsOwnTools)
{
    EXPECT_TRUE (productNamed ("Corvane.vst3"));
    // The product name is matched by case, the tool names are not. A tool's file name must also
    // begin with the prefix; having it further in, as in the last check, is not enough.
    EXPECT_FALSE (productNamed ("corvane"));
    EXPECT_TRUE (isOwnToolPath ("corvane_engine.exe"));
    EXPECT_TRUE (isOwnToolPath ("D:\\x\\CORVANE_ENGINE.EXE"));
    EXPECT_FALSE (isOwnToolPath ("engine_corvane_.exe"));
}
} // namespace rev::telem
