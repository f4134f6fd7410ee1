#pragma once

namespace lumacap::helper {

// The state a privileged program cannot trust from whoever started it.

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that
// no descriptor we open later (the packet socket) takes their place and
// receives our output. False if that is impossible.
bool OpenStandardDescriptors();

// Closes every descriptor above 2: we were handed nothing else, and an
// inherited one must not stay open beside the capture.
void CloseInheritedDescriptors();

// Clears the environment and wipes the strings it held, so that neither
// libc nor libpcap acts on a variable and nothing of it stays readable in
// the process.
void ForgetEnvironment();

}  // namespace lumacap::helper
