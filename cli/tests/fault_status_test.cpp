// `omvela status` against units that misbehave, next to a good one: each bad unit gets
// its own clear failure block and the good unit's report is whole.
#include "cli/tests/omvela_process.hpp"
#include "client/tests/session_fake_unit.hpp"

#include <gtest/gtest.h>

namespace omvela::testing {
namespace {

using namespace std::chrono_literals;

TEST(StatusFaults, EachBadUnitHasItsFailureAndTheGoodOneItsReport) {
  SimProcess sim({"tx"});
  // Accepts, then never answers the version request.
  FakeUnit silent([](Peer& p) { p.closed_by_client(10s); });
  // Answers the version request with a flood of bytes that are no message.
  FakeUnit garbage([](Peer& p) {
    if (p.read(5).size() != 5) return;
    const Bytes junk(4096, 0xFF);
    for (int i = 0; i < 2000; ++i) p.send(junk);
  });
  // Answers the version request, then closes while the status read is under way.
  FakeUnit closing([](Peer& p) {
    p.handshake();
    p.read(5);
  });
  // Drips the version answer one byte at a time, then never answers the status read.
  FakeUnit dripping([](Peer& p) {
    if (p.read(5).size() != 5) return;
    for (std::uint8_t b : {0x7A, 0x04, 0x00, 0x01, 0x05}) {
      p.send({b});
      std::this_thread::sleep_for(50ms);
    }
    p.closed_by_client(10s);
  });

  const auto started = std::chrono::steady_clock::now();
  auto r = run_omvela({"status", sim.addr(0), silent.text(), garbage.text(), closing.text(), dripping.text()}, 20s);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_LT(took, 10s) << "every unit's limits run side by side";
  EXPECT_TRUE(r.out.starts_with("TX  " + sim.addr(0) + "\n")) << r.out;
  for (const std::string& line : {
           silent.text() + ": timed out waiting for " + silent.text() + " to send its version\n",
           garbage.text() + ": protocol error: unexpected HMI version reply id 0xFF (expected 0x7A)\n",
           closing.text() + ": connection closed: closed by the unit\n",
           dripping.text() + ": timed out waiting for reply to 00 00 00 00 00 from " + dripping.text() + "\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
}

}  // namespace
}  // namespace omvela::testing
