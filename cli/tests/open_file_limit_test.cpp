// The console under a low open-file limit (set for the child with prlimit): a soft limit
// below the hard one is raised at start; a hard one that is reached makes the units past
// it fail with the reason given once, and a warning says what ran out.
#include "cli/tests/omvela_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

namespace omvela::testing {
namespace {

constexpr const char* kPrlimit = "/usr/bin/prlimit";

// Whether a child can be run out of descriptors here: the sanitizers' runtime needs some
// of its own to check memory (it takes a pipe to test an address), and without them it
// reports faults that are not there.
::testing::AssertionResult can_exhaust_descriptors() {
#if defined(__SANITIZE_ADDRESS__)
  return ::testing::AssertionFailure() << "the sanitizers need descriptors of their own";
#else
  if (!std::filesystem::exists(kPrlimit)) return ::testing::AssertionFailure() << "prlimit is not installed";
  return ::testing::AssertionSuccess();
#endif
}

// omvela run with the open-file limits `soft`:`hard`.
OmvelaProcess limited(const std::string& limits, std::vector<std::string> args) {
  args.insert(args.begin(), {"--nofile=" + limits, omvela_path()});
  return OmvelaProcess(args, SpawnOptions{.program = kPrlimit, .env = {}, .own_group = false, .stdout_file = {}});
}

std::vector<std::string> receivers(int count) { return std::vector<std::string>(static_cast<std::size_t>(count), "rx"); }

TEST(OpenFileLimit, SimRaisesTheSoftLimitAndNamesTheReasonOnceWhenTheHardOneIsReached) {
  if (auto can = can_exhaust_descriptors(); !can) GTEST_SKIP() << can.message();
  // Seventy units take a listening socket each: more than 64 descriptors. Their ports
  // lie outside the system's own range for outgoing connections; a range another program
  // holds a port of is left for another.
  std::mt19937 random(std::random_device{}());
  const auto in_use = [](const OmvelaProcess& p) { return p.err().find("Address already in use") != std::string::npos; };
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 10) << "no free range of 70 ports";
    auto args = receivers(70);
    args.insert(args.begin(), {"sim", "--port", std::to_string(sim_base_port(random, 70))});

    auto raised = limited("64:4096", args);
    const bool started = raised.wait_for("Ctrl-C to stop.\n", std::chrono::seconds(20));
    raised.interrupt();
    raised.finish();
    if (!started && in_use(raised)) continue;
    ASSERT_TRUE(started) << raised.err();

    auto capped = limited("64:64", args);
    EXPECT_EQ(capped.finish(), 1);
    if (in_use(capped)) continue;
    // The error is the last line; a unit already listening may have warned before it that
    // a connection found no descriptor.
    const std::string error = "\nerror: starting the simulator: I/O error: Too many open files\n";
    EXPECT_TRUE(("\n" + capped.err()).ends_with(error)) << capped.err();
    break;
  }
}

TEST(OpenFileLimit, StatusPrintsTheUnitsPastTheLimitAsFailuresAndWarnsOnce) {
  if (auto can = can_exhaust_descriptors(); !can) GTEST_SKIP() << can.message();
  // Which units get a descriptor is up to the loops the units are spread over: one may
  // start its share, and even finish it, before another starts. So each loop's share
  // alone is more than the limit leaves (the program holds about ten descriptors of its
  // own), and the check is only that every unit either answered or was refused for
  // want of a descriptor, in its own place.
  constexpr int kUnits = 60;
  SimProcess sim(receivers(kUnits));
  std::vector<std::string> args{"status", "--no-names"};
  for (int i = 0; i < kUnits; ++i) args.push_back(sim.addr(i));

  auto status = limited("30:30", args);
  ASSERT_EQ(status.finish(), 0) << status.err();
  const std::string out = "\n" + status.out();
  int answered = 0;
  int refused = 0;
  for (int i = 0; i < kUnits; ++i) {
    const bool answers = out.find("\nRX  " + sim.addr(i) + "\n") != std::string::npos;
    const bool short_of_one = out.find("\n" + sim.addr(i) + ": I/O error: Too many open files\n\n") != std::string::npos;
    EXPECT_NE(answers, short_of_one) << sim.addr(i) << " neither answered nor was refused alone\n" << out;
    answered += answers ? 1 : 0;
    refused += short_of_one ? 1 : 0;
  }
  EXPECT_GT(answered, 0) << "no unit answered\n" << out;
  EXPECT_GT(refused, 0) << "no unit ran out of descriptors\n" << out;
  const std::regex warning(R"(^\S+  WARN omvela_cli: (\d+) of 60 units could not be reached: )"
                           R"(no file descriptor left \(open-file limit 30\)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(status.err(), m, warning)) << status.err();
  EXPECT_EQ(std::stoi(m[1]), refused);
}

}  // namespace
}  // namespace omvela::testing
