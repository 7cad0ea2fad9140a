/*
 * Turns a parsed Apple crash report into the parts of a crash event, without changing the report.
 * Frames refer to images by index, and imageOf() resolves that index for both the parsed frames
 * and the raw JSON ones. isProductImage() then drives most choices: which frames count as the
 * product's, which images are listed without a frame in them and which threads the reduced copy
 * keeps. Image paths and the reduced report go through redactUserPaths() before they are handed
 * out, and the blamed module's name through sanitizeText().
 */
#include "telemetry/IpsEventFields.h"

#include "telemetry/EventFormat.h"
#include "telemetry/Redaction.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace rev::telem
{
namespace
{
// Counts the images written out, not those looked at.
constexpr std::size_t maxDebugImages = 128;

// The body members that reducedIpsReport() copies; others are dropped. "threads" is missing on
// purpose, since that function adds its own filtered list under this key.
const char* const keptBodyKeys[] = { "procName", "procPath", "parentProc", "osVersion", "captureTime", "procLaunch",
                                     "cpuType", "translated", "exception", "termination", "faultingThread", "usedImages",
                                     "bundleInfo", "legacyInfo", "asi", "ktriageinfo", "instructionByteStream", "lastExceptionBacktrace" };

std::string hex (std::uint64_t value)
{
    // The longest text is "0x", 16 digits and the terminator, 19 characters, so nothing is cut.
    char text[24];
    std::snprintf (text, sizeof (text), "0x%llx", static_cast<unsigned long long> (value));
    return text;
}

const IpsImage* imageOf (const IpsReport& report, std::int32_t index)
{
    // With 3 images, 0 to 2 are accepted and -1 or 3 gives null, which callers must test for. The
    // pointer is good only as long as the report's image list.
    return index >= 0 && static_cast<std::size_t> (index) < report.images.size() ? &report.images[static_cast<std::size_t> (index)] : nullptr;
}

std::string imagePath (const IpsImage& image)
{
    return image.path.empty() ? image.name : image.path;
}

bool isSystemImage (const IpsImage& image)
{
    const auto path = imagePath (image);
    // rfind from position 0 matches at the start only, so "/usr/local/lib/" isn't taken for a
    // system folder.
    for (const char* prefix : { "/usr/lib/", "/usr/libexec/", "/System/", "/Library/Apple/" })
        if (path.rfind (prefix, 0) == 0)
            return true;
    // Matched as a whole, for a loader that is listed by name without a path.
    return path == "dyld";
}

std::int32_t signedIndexOf (const JsonValue& value)
{
    // Clamped before the cast, so a huge number can't wrap round into a valid index. Anything that
    // isn't a number becomes -1, which imageOf() rejects.
    return value.kind() == JsonKind::number && !value.numberText().empty() ? static_cast<std::int32_t> (std::clamp<std::int64_t> (value.asInt (-1), -1, 1 << 30)) : -1;
}

bool threadTouchesProduct (const IpsReport& report, const JsonValue& thread)
{
    for (const auto& frame : thread.get ("frames").items())
        if (const auto* image = imageOf (report, signedIndexOf (frame.get ("imageIndex"))); image != nullptr && isProductImage (*image))
            return true;
    return false;
}

JsonValue frameJson (const IpsReport& report, const IpsFrame& frame)
{
    const auto* image = imageOf (report, frame.imageIndex);
    auto object = JsonValue::makeObject();
    // The image's load address plus the offset: base 0x100000000 and offset 0x1a20 give
    // 0x100001a20. Without a known image the offset stands alone, and "package" and "in_app" are
    // left out.
    object.set ("instruction_addr", jsonText (hex (image != nullptr ? image->base + frame.imageOffset : frame.imageOffset)));
    if (image != nullptr)
    {
        object.set ("package", jsonText (redactUserPaths (imagePath (*image))));
        object.set ("in_app", JsonValue::fromBool (isProductImage (*image)));
    }
    if (!frame.symbol.empty())
        object.set ("function", jsonText (frame.symbol));
    return object;
}
} // namespace

bool isProductImage (const IpsImage& image)
{
    // One match is enough, so a renamed file is still recognised by its bundle id; the prefix test
    // takes in ids that go on after it.
    return productNamed (image.path) || productNamed (image.name) || image.bundleId.rfind ("com.ostrandworks.corvane", 0) == 0;
}

std::int32_t productFrameCount (const IpsReport& report)
{
    return static_cast<std::int32_t> (std::count_if (report.frames.begin(), report.frames.end(), [&report] (const IpsFrame& frame)
                                                     {
                                                         const auto* image = imageOf (report, frame.imageIndex);
                                                         return image != nullptr && isProductImage (*image); }));
}

std::int32_t lastExceptionProductFrameCount (const IpsReport& report)
{
    std::int32_t count = 0;
    // This backtrace is read from the raw body, so its indexes go through signedIndexOf() first.
    for (const auto& frame : report.body.get ("lastExceptionBacktrace").items())
        if (const auto* image = imageOf (report, signedIndexOf (frame.get ("imageIndex"))); image != nullptr && isProductImage (*image))
            ++count;
    return count;
}

JsonValue ipsExceptionJson (const IpsReport& report)
{
    auto frames = JsonValue::makeArray();
    // The report lists the innermost call first, while a Sentry stack trace ends with it, so the
    // order is turned round.
    for (auto it = report.frames.rbegin(); it != report.frames.rend(); ++it)
        frames.push (frameJson (report, *it));
    auto value = JsonValue::makeObject();
    value.set ("type", jsonText (report.exceptionType.empty() ? std::string ("crash") : report.exceptionType));
    auto text = report.exceptionSignal;
    // "SIGSEGV" and "KERN_INVALID_ADDRESS" give "SIGSEGV / KERN_INVALID_ADDRESS"; a subtype
    // without a signal stands without the slash.
    if (!report.exceptionSubtype.empty())
        text += (report.exceptionSignal.empty() ? "" : " / ") + report.exceptionSubtype;
    value.set ("value", jsonText (text));
    auto mechanism = JsonValue::makeObject();
    mechanism.set ("type", jsonText ("ips"));
    mechanism.set ("handled", JsonValue::fromBool (false));
    value.set ("mechanism", std::move (mechanism));
    auto stacktrace = JsonValue::makeObject();
    stacktrace.set ("frames", std::move (frames));
    value.set ("stacktrace", std::move (stacktrace));
    auto values = JsonValue::makeArray();
    values.push (std::move (value));
    auto result = JsonValue::makeObject();
    result.set ("values", std::move (values));
    return result;
}

JsonValue ipsDebugMetaJson (const IpsReport& report)
{
    // A set, so an image that many frames share is listed once.
    std::set<std::size_t> used;
    for (const auto& frame : report.frames)
        if (imageOf (report, frame.imageIndex) != nullptr)
            used.insert (static_cast<std::size_t> (frame.imageIndex));
    auto images = JsonValue::makeArray();
    std::size_t listed = 0;
    for (std::size_t i = 0; i < report.images.size() && listed < maxDebugImages; ++i)
    {
        const auto& image = report.images[i];
        // An image is listed when a frame lies in it or it is the product's. Without a uuid there
        // is no debug id to find its symbols by, so it is left out in either case.
        if ((used.count (i) == 0 && !isProductImage (image)) || image.uuid.empty())
            continue;
        auto object = JsonValue::makeObject();
        object.set ("type", jsonText ("macho"));
        object.set ("debug_id", jsonText (image.uuid));
        object.set ("code_file", jsonText (redactUserPaths (imagePath (image))));
        object.set ("image_addr", jsonText (hex (image.base)));
        object.set ("image_size", JsonValue::fromNumberText (std::to_string (image.size)));
        if (!image.arch.empty())
            object.set ("arch", jsonText (image.arch));
        images.push (std::move (object));
        ++listed;
    }
    auto result = JsonValue::makeObject();
    result.set ("images", std::move (images));
    return result;
}

IpsThreadInfo ipsCrashedThread (const IpsReport& report)
{
    // A report that names no faulting thread falls back to the first one.
    const auto index = report.faultingThread < 0 ? 0 : static_cast<std::size_t> (report.faultingThread);
    const auto& thread = report.body.get ("threads").at (index);
    IpsThreadInfo info;
    const auto& id = thread.get ("id");
    // A negative id isn't converted to unsigned; it stays 0, which classifyThreadName() treats as
    // no id.
    if (id.kind() == JsonKind::number && !id.numberText().empty() && id.numberText()[0] != '-')
        info.id = id.asUInt();
    info.name = thread.get ("name").kind() == JsonKind::string ? thread.get ("name").asString() : std::string();
    info.queue = thread.get ("queue").kind() == JsonKind::string ? thread.get ("queue").asString() : std::string();
    return info;
}

std::string classifyThreadName (const IpsThreadInfo& thread, const std::vector<std::int64_t>& audioThreads, const std::vector<std::int64_t>& ownThreads)
{
    // The order of the tests decides. The product's own names and ids win over the audio list, so
    // an id in both lists is "corvane-thread", and the main queue wins over a foreign name.
    if (thread.name.rfind ("Corvane", 0) == 0 || thread.name.rfind ("reverb-", 0) == 0)
        return "corvane-thread";
    const auto id = static_cast<std::int64_t> (thread.id);
    if (thread.id != 0 && std::find (ownThreads.begin(), ownThreads.end(), id) != ownThreads.end())
        return "corvane-thread";
    if (thread.id != 0 && std::find (audioThreads.begin(), audioThreads.end(), id) != audioThreads.end())
        return "corvane-audio";
    if (thread.queue == "com.apple.main-thread")
        return "main-thread";
    if (!thread.name.empty())
        return "other";
    // Only nameless threads get this far. Id 0 gives "unknown" even with a queue; id 5 gives
    // "dispatch-queue" with a queue and "unnamed" without.
    if (thread.id == 0)
        return "unknown";
    return thread.queue.empty() ? "unnamed" : "dispatch-queue";
}

std::string blamedModule (const IpsReport& report)
{
    bool systemSeen = false;
    for (const auto& frame : report.frames)
    {
        // Walks outward from the crash, passing over system images and frames without a known
        // image. The first other image settles the result, so callers further out are not
        // considered.
        const auto* image = imageOf (report, frame.imageIndex);
        if (image == nullptr)
            continue;
        if (isSystemImage (*image))
        {
            systemSeen = true;
            continue;
        }
        // Without a path the names are compared. An empty name is ruled out first, or it would
        // match an empty procName.
        const bool isProgram = image->path.empty() ? (!image->name.empty() && image->name == report.procName) : image->path == report.procPath;
        // The host program reached through system frames is no evidence against it, so nobody is
        // blamed. If it holds the innermost known frame, with no system frame before it, it is
        // named.
        if (systemSeen && isProgram)
            return {};
        return sanitizeText (bundleOrFileName (imagePath (*image)));
    }
    return {};
}

std::string reducedIpsReport (const IpsReport& report)
{
    auto body = JsonValue::makeObject();
    // Follows the report's members rather than the key list, so the kept ones stay in the report's
    // order.
    for (const auto& member : report.body.members())
        if (std::find_if (std::begin (keptBodyKeys), std::end (keptBodyKeys), [&member] (const char* key)
                          { return member.key == key; })
            != std::end (keptBodyKeys))
            body.append (member.key, member.value);
    auto threads = JsonValue::makeArray();
    const auto& all = report.body.get ("threads").items();
    // -1 matches no position, so without a faulting thread only threads with a product frame are
    // kept.
    const auto faulting = report.body.get ("faultingThread").kind() == JsonKind::number ? report.body.get ("faultingThread").asInt (-1) : -1;
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        if (static_cast<std::int64_t> (i) != faulting && !threadTouchesProduct (report, all[i]))
            continue;
        auto thread = all[i];
        // Dropping threads shifts the rest: if 0, 4 and 7 are kept they stand at 0, 1 and 2, while
        // faultingThread still says 4. The added index keeps the original position.
        if (thread.kind() == JsonKind::object)
            thread.set ("index", JsonValue::fromNumberText (std::to_string (i)));
        threads.push (std::move (thread));
    }
    body.append ("threads", std::move (threads));
    // Header and body are joined as in an .ips file, the header on its own first line, and
    // redacted together so that both are covered.
    return redactUserPaths (report.header.toJson() + "\n" + body.toJson() + "\n");
}
} // namespace rev::telem
