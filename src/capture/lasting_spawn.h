#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace lumacap {

// posix_spawn, run on one thread that lasts as long as the process.
//
// The capture helper arms the parent-death signal, and Linux sends it when
// the thread that started the helper ends, not the process. A capture set up
// on a passing thread (the desktop program opens captures off its window's
// thread) would lose its helper the moment that thread is done; so every
// helper is started from this one thread instead, whichever thread asks.
// Same arguments and result as posix_spawn (posix_spawnp with `search`:
// a program name looked up in PATH).
int SpawnOnLastingThread(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes, char* const argv[],
                         char* const envp[], bool search = false);

}  // namespace lumacap
