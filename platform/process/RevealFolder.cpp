/*
 * Starts the desktop's opener with the folder as its one argument and hands the child's process id
 * to a detached thread. The caller's answer therefore tells whether the spawn worked, not how the
 * opener ended.
 */
#include "platform/process/RevealFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace rev::platform
{
bool revealFolder (const std::string& folder)
{
    std::string program = "xdg-open";
    // The closing null marks the end of the vector for posix_spawnp.
    std::vector<char*> argv{ program.data(), const_cast<char*> (folder.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init (&actions) != 0)
        return false;
    // The file manager reads nothing of ours.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int failed = posix_spawnp (&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (failed != 0)
        return false;
    std::thread ([child]
                 {
                     int status = 0;
                     // A wait cut short by a signal is repeated; giving up there would leave the
                     // child a zombie.
                     while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
                     {
                     } })
        .detach();
    return true;
}
} // namespace rev::platform
