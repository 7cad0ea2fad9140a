#pragma once

#include "platform/ara/AraFactory.h"

namespace rev
{
/** The process's ARA factory: the plug-in's identifiers and version, no playback
    transformations or content analysis offered, and document controllers made as
    CorvaneDocumentController. Built once (thread-safe) on the first call; any thread. */
const ara::Factory* createARAFactory();
} // namespace rev
