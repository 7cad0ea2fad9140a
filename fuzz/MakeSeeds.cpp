// corvane_fuzz_seeds <folder>: writes the model fuzzer's seeds, small model files in the engine's
// container (a few tensors and metadata texts; the shipped shapes are hundreds of megabytes).
#include "native/src/tools/ModelMaker.h"

#include <cstdio>
#include <exception>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: corvane_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    try
    {
        rvb::ModelPartsWriter tensors;
        tensors.add (1, { 2, 3 }, { 0.5f, -1.0f, 2.0f, 0.0f, 1e-3f, 4.0f });
        tensors.add (7, { 4 }, { 1.0f, 1.0f, 1.0f, 1.0f });
        tensors.meta (1, "2");
        tensors.meta (14, "0.25");
        tensors.meta (15, "0.5");
        tensors.meta (16, "1e0");
        rvb::writeModelFile (folder + "/tensors.cvm", tensors.parts);

        rvb::ModelPartsWriter metadataOnly;
        metadataOnly.meta (28, "-0.75");
        metadataOnly.meta (3, " 12 extra");
        rvb::writeModelFile (folder + "/metadata.cvm", metadataOnly.parts);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "corvane_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
