// corvane_engine: separates a recording into parts and removes each part's reverb.
//
//   corvane_engine --input <file.wav> --out <folder> [options]
//   corvane_engine --benchmark [--quick | --probe] [--device <word>]
//   corvane_engine --help
//
// Events go to standard output as one JSON object a line; diagnostics go to standard error.
#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs ("see the header of native/src/main\n", stdout);
            return 0;
        }
    }
    std::fputs ("corvane_engine: analysis runs are not available in this build\n", stderr);
    return 1;
}
