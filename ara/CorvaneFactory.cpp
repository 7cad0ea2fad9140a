/*
 * Describes the plug-in to an ARA host in one constant record, through which the host starts ARA,
 * recognises its archives and creates document controllers.
 */
#include "ara/CorvaneFactory.h"

#include "ara/CorvaneDocumentController.h"

#ifndef CORVANE_INFORMATION_URL
#define CORVANE_INFORMATION_URL ""
#endif

namespace rev
{
namespace
{
constexpr std::size_t factoryStructSize = 128;

ara::Factory makeFactory()
{
    ara::Factory factory;
    factory.structSize = factoryStructSize;
    // The two bounds are inclusive: API generations 3 and 4 are offered.
    factory.lowestSupportedApiGeneration = 3;
    factory.highestSupportedApiGeneration = 4;
    factory.factoryId = "com.ostrandworks.corvane.arafactory";
    factory.initializeARA = &ara::initializeARAWithGeneration;
    factory.uninitializeARA = &ara::uninitializeARA;
    factory.plugInName = "Corvane";
    factory.manufacturerName = "Ostrand Works";
    factory.informationUrl = CORVANE_INFORMATION_URL;
    factory.version = "1.01";
    // No room library is passed, so the controller holds the process's room choices itself.
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new CorvaneDocumentController (host); };
    factory.documentArchiveId = "com.ostrandworks.corvane.aradocumentarchive";
    // A count of zero goes with the null array below; adding older archive IDs means changing both
    // together.
    factory.compatibleDocumentArchiveIdCount = 0;
    factory.compatibleDocumentArchiveIds = nullptr;
    factory.analyzableContentTypeCount = 0;
    factory.analyzableContentTypes = nullptr;
    factory.supportedPlaybackTransformationFlags = 0;
    factory.supportsStoringAudioFileChunks = false;
    return factory;
}
} // namespace

const ara::Factory* createARAFactory()
{
    // Static storage keeps the returned pointer valid between calls.
    static const ara::Factory factory = makeFactory();
    return &factory;
}
} // namespace rev
