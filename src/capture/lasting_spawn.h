#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace lumacap {

// posix_spawn, run on one thread that lasts as long as the process.
//
// The capture helper arms the parent-death signal, and Linux sends it when
// the thread that started the helper ends, not the process. A capture set up
// on a passing thread (the desktop program opens captures off its window's
// thread) would lose its helper the moment that thread is done; so every
// helper is started from this one thread instead, whichever thread asks.
// Same arguments and result as posix_spawn.
int SpawnOnLastingThread(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes, char* const argv[],
                         char* const envp[]);

// The descriptors a child gets as its standard input, output and error; -1
// for input: /dev/null.
struct ChildDescriptors {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Starts a program that must not outlive us (ssh, which arms no
// parent-death signal of its own), from the lasting thread: SIGTERM comes
// to it when this process ends, however it ends. In a process group of its
// own, with no blocked signals and SIGINT, SIGTERM, SIGHUP and SIGPIPE at
// their default action. A program name without "/" is looked up in PATH.
// Returns 0, or the errno that kept it from running.
int SpawnEndingWithUs(pid_t* pid, const std::string& program, ChildDescriptors descriptors,
                      char* const argv[], char* const envp[]);

}  // namespace lumacap
