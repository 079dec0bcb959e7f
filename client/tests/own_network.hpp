#pragma once
// Test programs whose tests bind a fixed port (units answer discovery to port 30718, and
// every program on the machine that discovers takes that port too) run each test in a
// network namespace of its own, with only a loopback interface: another discovery, a
// unit or a second test run elsewhere on the machine can neither answer into such a test
// nor receive what it sends. Their main enters the namespace before any test runs; where
// the system allows none, a test that needs one skips with the reason instead of failing
// at random.
#include <optional>
#include <string>

namespace omvela::testing {

// A unit's address on its own access point. In a network of its own a test program has
// it on its loopback interface as well, so a module can be stood there.
inline constexpr const char* kOwnApAddress = "192.168.0.1";

// Why this process has no network of its own; nothing when it has one. For a test
// that binds a fixed port: if (auto why = without_own_network()) GTEST_SKIP() << *why;
std::optional<std::string> without_own_network();

}  // namespace omvela::testing
