#pragma once
#include <string>

// Gives the process a network of its own, before any thread starts: a network namespace
// whose only interface is its loopback (brought up), and a private mount namespace. The
// process may then serve on any loopback port (a name server on port 53 too) and mount
// a resolver configuration of its own, without touching the machine's. Root only; false,
// with the reason in `why`, when it cannot.
bool enterPrivateNetwork(std::string& why);
