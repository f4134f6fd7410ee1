#pragma once

namespace lumacap::helper {

// The state a privileged program cannot trust from whoever started it.

// Makes descriptors 0, 1 and 2 usable for their direction: /dev/null, for
// reading (0) or writing (1, 2), onto any of them that is closed, so that no
// descriptor we open later (the packet socket) takes their place and
// receives our output, and onto any that is open the wrong way only. The C
// library, starting a program with a capability, puts /dev/null opened the
// wrong way on a closed one (for reading on 1): our writes would fail there.
// False if that is impossible.
bool OpenStandardDescriptors();

// Closes every descriptor above 2: we were handed nothing else, and an
// inherited one must not stay open beside the capture.
void CloseInheritedDescriptors();

// Clears the environment and wipes the strings it held, so that neither
// libc nor libpcap acts on a variable and nothing of it stays readable in
// the process.
void ForgetEnvironment();

}  // namespace lumacap::helper
