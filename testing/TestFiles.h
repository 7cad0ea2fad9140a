#pragma once

#include "platform/files/PrivateTemporaryFolder.h"

#include <chrono>
#include <functional>
#include <string>

namespace rev::testing
{
/** A private folder under $TMPDIR (or /tmp) for one test, removed with everything in it when the
    object ends. Throws when the folder can't be made, which fails the test that needs it. */
class TempDir
{
public:
    explicit TempDir (const char* prefix = "corvane-test");
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    const std::string& path() const { return folder.path(); }
    std::string operator/ (const std::string& name) const { return folder.child (name); }

private:
    rev::platform::PrivateTemporaryFolder folder;
};

/** The whole file's bytes, empty when it can't be read. */
std::string readFile (const std::string& path);

/** Replaces the file with the bytes; throws when they can't be written. */
void writeFile (const std::string& path, const std::string& bytes);

/** Makes a FIFO at the path (nothing is ever written to it); throws when it can't be made. */
void makeFifo (const std::string& path);

/** Runs the work on a thread of its own and waits for it at most the given time: false when it
    has not finished by then (the thread is left to itself, and the test that asked fails). For
    reads that could block forever; the cap is a guard, never a measure of speed. */
bool finishesWithin (std::function<void()> work, std::chrono::seconds cap = std::chrono::minutes (2));
} // namespace rev::testing
