// The Wi-Fi module client against the simulated module web server: the app's demo
// path, end to end over loopback.
#include "client/src/sim/simulator.hpp"
#include "client/src/xpico/client.hpp"
#include "client/src/xpico/name_file.hpp"
#include "client/src/xpico/restart.hpp"
#include "client/src/xpico/scan.hpp"
#include "client/src/xpico/status.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace omvela::sim {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Drives the module client's coroutines against a Simulator over loopback. The fixture's io_ runs
// on a thread of its own and serves the modules, while run() makes a fresh context on the test's
// thread for a client call and returns when that call is done. What a call writes stays in the
// simulated module, so a later call in the same test reads it back. Each test gets a new fixture,
// so nothing carries over to the next.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failed;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    // After an exception the value means nothing, so only the exception is kept; it is rethrown
    // once io.run() has returned, on the test's own stack.
    failed = e;
    if (!e) out.emplace(std::move(value));
  });
  io.run();
  if (failed) std::rethrow_exception(failed);
  return std::move(*out);
}

class SimModuleClient : public ::testing::Test {
 protected:
  SimModuleClient() {
    // io_ runs before the simulator exists; work_ keeps run() from returning while there is
    // nothing to do yet.
    thread_ = std::thread([this] { io_.run(); });
    auto specs = demo_unit_specs();
    specs.resize(3);  // up to Wedge 2
    sim_.emplace(Simulator::start(io_.get_executor(), specs).value());
  }
  ~SimModuleClient() override {
    // The simulator goes first, while io_ still runs, so that its tasks can end. Releasing work_
    // then lets run() return once nothing is left. The loop allows 3000 waits of 10 ms, 30
    // seconds, before stop() forces the end. join() is needed because destroying a joinable thread
    // terminates the program.
    sim_.reset();
    work_.reset();
    for (int i = 0; i < 3000 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io_.stop();
    thread_.join();
  }

  // The module's own waits: a loaded machine may run the simulated module late.
  xpico::XpicoClient client(std::size_t unit) {
    // The address comes from the running simulator. web is dereferenced unchecked, so the unit
    // must have a module.
    const auto& web = *sim_->units().at(unit).web;
    return xpico::XpicoClient::create(web.address(), web.port(), "admin", "anything").value();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
  std::optional<Simulator> sim_;
};

TEST_F(SimModuleClient, StatusOfAFreshModule) {
  auto status = run(xpico::read_status(client(2)));
  ASSERT_TRUE(status) << to_string(status.error());
  EXPECT_EQ(status->firmware, "Aug 12 2016");  // the client tidies the build date
  EXPECT_EQ(status->ap_channel, "1");
  EXPECT_EQ(status->ap.ssid, "OMVELA-RX-0003");
  EXPECT_EQ(status->ap.guest, true);
  EXPECT_EQ(status->ap.suite, "None");
  EXPECT_EQ(status->ap.encryption, "CCMP");
  EXPECT_EQ(status->ap.mode, "Always Up");
  EXPECT_EQ(status->wlan.state, "Disconnected");
  EXPECT_EQ(status->wlan.ssid, "");
  EXPECT_TRUE(status->saved.empty());
  // The suite "None" makes it open, even though an encryption is listed beside it.
  EXPECT_EQ(xpico::ap_security(status->ap), xpico::ApSecurity::Open);
}

TEST_F(SimModuleClient, NameRoundTrip) {
  auto c = client(1);
  auto first = run(xpico::read_name_file(c));
  ASSERT_TRUE(first) << to_string(first.error());
  EXPECT_EQ(*first, (xpico::DeviceConfig{"Wedge 1", "ms"}));
  // The name holds markup characters and the CDATA end, so it survives only if the client's
  // escaping and the module's reading agree.
  xpico::DeviceConfig renamed{"Side <fill> ]]> & \"left\"", "samples"};
  auto written = run(xpico::write_name_file(c, renamed));
  ASSERT_TRUE(written) << to_string(written.error());
  EXPECT_EQ(run(xpico::read_name_file(c)).value(), renamed);
  EXPECT_EQ(run(xpico::read_name_file(client(0))).value().name, "Stage left") << "each unit has its own module";
}

TEST_F(SimModuleClient, ScanListsTheSampleNetworks) {
  auto found = run(xpico::scan_networks(client(0), 0ms));
  ASSERT_TRUE(found) << to_string(found.error());
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0], (xpico::ScanResult{"Venue Wi-Fi", "02:00:00:00:01:01", 6, -48, "WPA2"}));
  EXPECT_EQ((*found)[2].ssid, "Guest");
  // An empty flags element must come out as an empty string and not cost the network its entry.
  EXPECT_EQ((*found)[2].flags, "");
}

TEST_F(SimModuleClient, ImportThenRestartJoinsTheSavedNetwork) {
  auto c = client(0);
  // The record as the module client's import writes it, inside its multipart form.
  std::string body =
      "--omvela\r\nContent-Disposition: form-data; name=\"configrecord\"; filename=\"omvela.xml\"\r\n"
      "Content-Type: text/xml\r\n\r\n"
      "<?xml version=\"1.0\" standalone=\"yes\"?><configrecord version=\"0.1.0.1\">"
      "<configgroup name=\"XML Import Control\"><configitem name=\"Delete WLAN Profiles\"><value>Enabled</value>"
      "</configitem></configgroup>"
      "<configgroup name=\"WLAN Profile\" instance=\"Home\"><configitem name=\"Basic\"><value name=\"Network Name\">"
      "Home</value></configitem><configitem name=\"Security\"><value name=\"Suite\">WPA2</value></configitem>"
      "</configgroup>"
      "<configgroup name=\"WLAN Profile\" instance=\"Venue Wi-Fi\"><configitem name=\"Basic\"><value name=\"Network Name\">"
      "Venue Wi-Fi</value></configitem></configgroup>"
      "<configgroup name=\"Access Point\" instance=\"ap0\"><configitem name=\"SSID\"><value>FOH-AP</value></configitem>"
      "<configitem name=\"Suite\"><value>WPA2</value></configitem><configitem name=\"Passphrase\"><value>a long secret"
      "</value></configitem></configgroup></configrecord>\r\n--omvela--\r\n";
  auto imported = run(c.send_with_login("POST", "/import/config", body, "multipart/form-data; boundary=omvela", 10s));
  ASSERT_TRUE(imported) << to_string(imported.error());
  EXPECT_EQ(imported->status, 200u);

  // The record's order is kept, and it matters: a restart tries the saved networks from the first.
  EXPECT_EQ(run(xpico::read_saved_networks(c)).value(), (std::vector<std::string>{"Home", "Venue Wi-Fi"}));
  auto ap = run(xpico::read_ap_config(c)).value();
  EXPECT_EQ(ap.ssid, "FOH-AP");
  EXPECT_EQ(xpico::ap_security(ap), xpico::ApSecurity::Secured);
  // The import alone does not move the link; that takes the restart below.
  EXPECT_EQ(run(xpico::read_wlan_status(c)).value().state, "Disconnected");

  auto restarted = run(xpico::reboot_module(c));
  ASSERT_TRUE(restarted) << to_string(restarted.error());
  auto wlan = run(xpico::read_wlan_status(c)).value();
  // Home is saved first but is not among the networks in range, so the module joins Venue Wi-Fi.
  // Its channel 6 then becomes the access point's channel as well.
  EXPECT_EQ(wlan, (xpico::WlanStatus{"Connected", "Venue Wi-Fi", "02:00:00:00:01:01"}));
  EXPECT_EQ(run(xpico::read_device_status(c)).value().ap_channel, "6");
}

}  // namespace
}  // namespace omvela::sim
