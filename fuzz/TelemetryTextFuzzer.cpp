// The telemetry's readers of foreign bytes (crash dumps, outbox names, stored envelopes, logs) on
// arbitrary input: no crash or sanitizer report, the in-place scrubbers keep the length, and the
// spaced JSON layout reads back.
#include "core/text/JsonValue.h"
#include "telemetry/EventFormat.h"
#include "telemetry/Outbox.h"
#include "telemetry/Redaction.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    auto scrubbed = bytes;
    rev::telem::redactUserPathsInPlace (scrubbed);
    rev::telem::blankValuesInPlace (scrubbed, { "abcdefgh", bytes.substr (0, 9) });
    if (scrubbed.size() != bytes.size())
        std::abort();

    (void) rev::telem::redactUserPaths (bytes);
    (void) rev::telem::sanitizeText (bytes);
    (void) rev::telem::parseOutboxFileName (bytes);
    (void) rev::telem::withSentAt (bytes, "now");

    const auto crumbs = rev::telem::logBreadcrumbs (bytes).toJson (rev::JsonLayout::spaced);
    size_t position = 0;
    if (!rev::parseJson (crumbs, position) || position != crumbs.size())
        std::abort();
    return 0;
}
