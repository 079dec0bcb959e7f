// The module client and a Wi-Fi plan end to end against the simulated module web server.
#include "client/src/simweb/server.hpp"
#include "client/src/wifi/apply.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/restart.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"
#include "client/tests/xpico_fake_module.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <gtest/gtest.h>

namespace omvela::wifi {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the simulated module's web server on a thread of its own while the test drives the client
// from the test thread. The two meet only through a loopback TCP connection, so the client goes
// through its real requests and parsing.
class SimulatedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. It is read back before the listener is moved into
    // the server, since a moved-from acceptor no longer has it.
    asio::ip::tcp::acceptor listener(io_, {asio::ip::make_address("127.0.0.1"), 0});
    port_ = listener.local_endpoint().port();
    // The server is spawned before the thread starts, because run() returns at once when the
    // context has no work.
    asio::co_spawn(io_, sim::accept_module_connections(std::move(listener), sim::SimModule("Stage left", "OMVELA-TX-0001")),
                   asio::bind_cancellation_slot(stop_.slot(), asio::detached));
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // The signal is emitted from a handler on io_, as a cancellation signal must not be used from
    // two threads at once.
    asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
    // Makes run() return so that the join can finish. The thread has to be joined before the
    // fixture is destroyed, since destroying a joinable std::thread ends the program.
    io_.stop();
    thread_.join();
  }
  // The module's own waits: a loaded machine may run the simulated module late.
  xpico::XpicoClient client() const {
    return *xpico::XpicoClient::create(asio::ip::make_address("127.0.0.1"), port_, "admin", "unused");
  }

  asio::io_context io_;
  asio::cancellation_signal stop_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// The steps share one module and build on each other: the last status read sees the state left by
// the plan and its restart.
TEST_F(SimulatedModule, ReadsRenamesScansAndAppliesAPlan) {
  auto c = client();
  auto name = testing::run(xpico::read_name_file(c));
  ASSERT_TRUE(name) << to_string(name.error());
  EXPECT_EQ(name->name, "Stage left");
  // "]]>" would end a CDATA section early and "&" and "<" are markup, so this name comes back
  // whole only if both writer and reader handle them. The delay unit just read is handed back with
  // the new name.
  ASSERT_TRUE(testing::run(xpico::write_name_file(c, {"Left ]]> & <wing>", name->delay_unit})));
  EXPECT_EQ(testing::run(xpico::read_name_file(c))->name, "Left ]]> & <wing>");

  auto seen = testing::run(xpico::scan_networks(c, 0ms));
  ASSERT_TRUE(seen) << to_string(seen.error());
  EXPECT_FALSE(seen->empty());

  WifiPlan plan;
  plan.networks = {WifiNetwork::wpa2("Office", "office-pass"), WifiNetwork::wpa2("Studio", "studio-pass")};
  // Only the access point's passphrase is set, not its name, which is why the read-back below
  // lists security and encryption but no name.
  plan.ap.passphrase = ApPassphrase::set("new-ap-pass");
  plan.restart = true;
  auto report = testing::run(apply_plan(c, plan, false));
  ASSERT_TRUE(report) << to_string(report.error());
  EXPECT_EQ(report->saved, (std::vector<std::string>{"Office", "Studio"}));
  // Every value written reads back but the passphrases, which no module shows.
  EXPECT_FALSE(report->ap_checked);
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(report->ap_read);
  EXPECT_EQ(*report->ap_read, (xpico::ReadBack{{"security", "encryption"}, {}, {"password"}}));
  for (const auto& network : report->networks_read) {
    EXPECT_EQ(network.read, (xpico::ReadBack{{"name", "network name", "state", "security", "encryption"}, {}, {"password"}}))
        << network.ssid;
  }
  EXPECT_FALSE(report->disconnected);
  EXPECT_EQ(report->restart.kind, RestartOutcome::Kind::Restarted);

  // A fresh read from the module, apart from the report, confirms that both networks were kept in
  // the plan's order and that the access point is now secured.
  auto status = testing::run(xpico::read_status(c));
  ASSERT_TRUE(status) << to_string(status.error());
  EXPECT_EQ(status->saved, (std::vector<std::string>{"Office", "Studio"}));
  EXPECT_EQ(xpico::ap_security(status->ap), xpico::ApSecurity::Secured);
  EXPECT_EQ(xpico::connected_ssid(*status), "Office");  // the restart joined the first saved network in range
}

}  // namespace
}  // namespace omvela::wifi
