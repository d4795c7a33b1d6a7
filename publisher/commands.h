// The publisher's commands, each from its parsed options; a failure is the line to print.
#pragma once

#include <string>

#include "failure.h"
#include "options.h"

namespace publisher {

// --out FILE: a new P-256 key, the private key in FILE (0600) and its public key in FILE.pub.
// Prints the public key and its key id.
Status keygen(const Options& options);

// The next key statement, signed by the keys given (the current roots', and every new root's).
Status rotate(const Options& options);

// A new release of a folder's files into a channel.
Status publish(const Options& options);

// Every statement from the given root keys, every signature, every named object.
Status verify(const Options& options);

}  // namespace publisher
