/*
 * Keeps the API generation the host initialised in one process-wide atomic, and creates or deletes
 * document controllers on the host's behalf.
 */
#include "platform/ara/AraFactory.h"

#include <atomic>

namespace rev::ara
{
namespace
{
std::atomic<int> apiGeneration{ 0 };
}

void initializeARAWithGeneration (int generation)
{
    apiGeneration.store (generation);
}

void uninitializeARA()
{
    apiGeneration.store (0);
}

int initializedApiGeneration()
{
    return apiGeneration.load();
}

DocumentControllerSpecialisation* createDocumentController (const Factory& factory, HostNotifications* host,
                                                            const DocumentProperties& initialProperties)
{
    if (factory.createDocumentControllerSpecialisation == nullptr)
        return nullptr;
    auto* controller = factory.createDocumentControllerSpecialisation (host);
    if (controller == nullptr)
        return nullptr;
    // The factory function leaves out this first editing cycle, so it is run here and the initial
    // properties are in place before the caller receives the pointer.
    controller->beginEditing();
    controller->updateDocumentProperties (initialProperties);
    controller->endEditing();
    return controller;
}

void destroyDocumentController (DocumentControllerSpecialisation* controller)
{
    delete controller;
}
} // namespace rev::ara
