#pragma once

#include "platform/ara/DocumentControllerSpecialisation.h"

#include <cstddef>
#include <cstdint>

namespace rev::ara
{
/** What a plug-in tells an ARA host about itself and how the host makes its document
    controllers: one constant structure per process. Fields are the host's to read from any
    thread; the create call runs on the host's message thread. */
struct Factory
{
    std::size_t structSize = 0;
    int lowestSupportedApiGeneration = 0;
    int highestSupportedApiGeneration = 0;
    const char* factoryId = "";
    void (*initializeARA) (int apiGeneration) = nullptr;
    void (*uninitializeARA)() = nullptr;
    const char* plugInName = "";
    const char* manufacturerName = "";
    const char* informationUrl = "";
    const char* version = "";
    /** Makes the specialisation (without its document's first editing cycle). */
    DocumentControllerSpecialisation* (*createDocumentControllerSpecialisation) (HostNotifications* host) = nullptr;
    const char* documentArchiveId = "";
    int compatibleDocumentArchiveIdCount = 0;
    const char* const* compatibleDocumentArchiveIds = nullptr;
    int analyzableContentTypeCount = 0;
    const int* analyzableContentTypes = nullptr;
    std::uint32_t supportedPlaybackTransformationFlags = 0;
    bool supportsStoringAudioFileChunks = false;
};

/** The host's initialise call: records the API generation the host uses (0 when none). */
void initializeARAWithGeneration (int apiGeneration);
void uninitializeARA();
int initializedApiGeneration();

/** The host's create call: the factory's specialisation, whose document then gets the host's
    initial properties inside one editing cycle. Null when the factory makes none. */
DocumentControllerSpecialisation* createDocumentController (const Factory& factory, HostNotifications* host,
                                                            const DocumentProperties& initialProperties);

/** The host's destroy call: deletes the controller (after the host destroyed its renderers and
    model objects). */
void destroyDocumentController (DocumentControllerSpecialisation* controller);
} // namespace rev::ara
