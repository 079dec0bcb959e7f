// `raw`: the frame read from hex and the listening time, both refused before any
// connection when they make no sense.
#include "cli/src/commands/raw.hpp"
#include "client/src/lib/text.hpp"
#include "cli/tests/omvela_process.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace omvela::cli {
namespace {

TEST(RawFrame, HexIsPaddedToFiveBytesAndNeverLonger) {
  struct Case {
    const char* hex;
    std::variant<CommandFrame, std::string> expect;
  };
  const Case cases[] = {
      {"16", CommandFrame{0x16, 0, 0, 0, 0}},
      {"16-00:00,00 00", CommandFrame{0x16, 0, 0, 0, 0}},
      {"95 02", CommandFrame{0x95, 0x02, 0, 0, 0}},
      {"aBcDeF0102", CommandFrame{0xAB, 0xCD, 0xEF, 0x01, 0x02}},
      {"", CommandFrame{0, 0, 0, 0, 0}},
      {"1", std::string("\"1\" is not hex")},
      {"zz", std::string("\"zz\" is not hex")},
      {"16\t00", std::string("\"16\\t00\" is not hex")},
      {"01 02 03 04 05 06", std::string("commands are 5 bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto frame = raw_frame(c.hex);
    if (const auto* want = std::get_if<CommandFrame>(&c.expect)) {
      ASSERT_TRUE(frame.has_value()) << frame.error().full();
      EXPECT_EQ(*frame, *want);
    } else {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().full(), std::get<std::string>(c.expect));
    }
  }
}

TEST(RawFrame, ListenTimeMustBeAFiniteCountOfSeconds) {
  EXPECT_EQ(listen_time(0).value(), std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(listen_time(0.25).value(), std::chrono::milliseconds(250));
  // Far beyond what a clock holds: cut, never wrapped round to a short or negative wait.
  EXPECT_GT(listen_time(1e18).value(), std::chrono::hours(24 * 365 * 50));
  for (double bad : {-1.0, -0.001, std::nan(""), std::numeric_limits<double>::infinity(), 18446744073709551616.0}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(listen_time(bad).has_value());
  }
}

// A unit that shakes hands (HMI 4.0, OMVELA 1.2), takes one frame, answers with the
// bytes the test gives it and then hangs up, or stays silent until the command does.
class ScriptedUnit {
 public:
  ScriptedUnit(std::vector<std::uint8_t> answer, bool hang_up)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, answer = std::move(answer), hang_up] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::array<std::uint8_t, 5> in{};
      boost::asio::read(socket, boost::asio::buffer(in), ec);
      const std::array<std::uint8_t, 5> version{0x7A, 4, 0, 1, 2};
      boost::asio::write(socket, boost::asio::buffer(version), ec);
      boost::asio::read(socket, boost::asio::buffer(in), ec);
      received_ = in;
      boost::asio::write(socket, boost::asio::buffer(answer), ec);
      if (hang_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      std::uint8_t byte = 0;
      while (!ec) boost::asio::read(socket, boost::asio::buffer(&byte, 1), ec);
    });
  }
  ~ScriptedUnit() {
    if (thread_.joinable()) thread_.join();
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // The frame it took; waits for the unit to finish first.
  std::array<std::uint8_t, 5> received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::array<std::uint8_t, 5> received_{};
  std::thread thread_;
};

TEST(RawCommand, PrintsWhatComesBackUntilTheUnitHangsUp) {
  // A message the codec knows, then bytes that begin with no known id.
  auto answer = encode(UnitMessage{msg::Mute{true}}, Protocol::V4_0);
  answer.insert(answer.end(), {0xEE, 0x01, 0x02});
  ScriptedUnit unit(answer, true);
  // A long listen: the hang-up ends it.
  const auto run = testing::run_omvela({"raw", unit.addr(), "a5-07", "--listen", "60"}, std::chrono::seconds(20));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, unit.addr() + ": HMI 4.0 OMVELA 1.2 (protocol 4.0)\n"
                     "-> A5 07 00 00 00\n"
                     "<- " + to_hex(encode(UnitMessage{msg::Mute{true}}, Protocol::V4_0)) + "   mute on\n"
                     "<- EE 01 02   (unrecognised)\n"
                     "disconnected: closed by the unit\n");
  EXPECT_EQ(unit.received(), (CommandFrame{0xA5, 0x07, 0, 0, 0}));
}

TEST(RawCommand, SilentUnitEndsAfterTheListenTime) {
  ScriptedUnit unit({}, false);
  const auto run = testing::run_omvela({"raw", unit.addr(), "16", "--listen", "0.2"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, unit.addr() + ": HMI 4.0 OMVELA 1.2 (protocol 4.0)\n-> 16 00 00 00 00\n");
}

TEST(RawCommand, BadArgumentsContactNoUnit) {
  // Nothing listens there: an attempt to connect would fail differently.
  const std::string nowhere = "127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"raw", nowhere, "01 02 03 04 05 06"}, "error: commands are 5 bytes\n"},
      {{"raw", nowhere, "zz"}, "error: \"zz\" is not hex\n"},
  };
  for (const Case& c : cases) {
    const auto run = testing::run_omvela(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace omvela::cli
