/*
 * Builds the paths of the installed models, each one through modelsFolder, so a changed
 * environment shows at the next call.
 */
#include "native/src/model/ModelLocation.h"

#include <cstdlib>

namespace rvb
{
std::string modelsFolder()
{
    std::string base = "/usr/local/share";
    if (const char* list = std::getenv ("XDG_DATA_DIRS"))
    {
        const std::string text (list);
        const auto first = text.substr (0, text.find (':'));
        // Relative entries are ignored, as the XDG rules say.
        if (!first.empty() && first[0] == '/')
            base = first;
    }
    // Turns "/opt/data/" into "/opt/data", so the join has one slash; a bare "/" becomes empty and
    // the result stays absolute.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/Ostrand Works/Corvane/Models";
}

std::string separationModelPath()
{
    return modelsFolder() + "/separate.cvm";
}

std::string dereverbModelPath()
{
    return modelsFolder() + "/dereverb.cvm";
}

std::string liveModelPath()
{
    return modelsFolder() + "/rt.cvm";
}
} // namespace rvb
