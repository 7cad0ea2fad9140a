#include "testing/TestFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rev::testing
{
TempDir::TempDir (const char* prefix)
    : folder (prefix)
{
    if (!folder.status().isOk())
        throw std::runtime_error ("can't make a temporary folder");
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    if (!out)
        throw std::runtime_error ("can't write test file " + path);
}
} // namespace rev::testing
