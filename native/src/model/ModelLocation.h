#pragma once

#include <string>

namespace rvb
{
/** Where the installed models live: "Ostrand Works/Corvane/Models" in the machine-wide data
    folder (the first entry of $XDG_DATA_DIRS when it is absolute, else /usr/local/share), beside
    the folder "Engine". Read from the environment at each call. */
std::string modelsFolder();

/** The engine's separation model, "separate.cvm" in the models folder. */
std::string separationModelPath();

/** The engine's de-reverb model, "dereverb.cvm" in the models folder. */
std::string dereverbModelPath();

/** The live de-reverb's model, "rt.cvm" in the models folder. */
std::string liveModelPath();
} // namespace rvb
