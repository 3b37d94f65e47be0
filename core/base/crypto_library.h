#pragma once
// The cryptographic library (SHA-256 of the repeated-audio detector), set up
// once at start-up.

namespace tonvik {

/// Initialises the library before any thread exists, without reading a
/// configuration file: the program needs none, and a lazy first use on some
/// analysis thread would open that file without close-on-exec while a child
/// process may be starting. A failure is fatal. Safe to call more than once.
void init_crypto_library();

}  // namespace tonvik
