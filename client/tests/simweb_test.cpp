// The simulated Wi-Fi module: its records and routes as values, then its web
// server over loopback with a raw socket, the way a module client meets it.
#include "client/src/lib/log.hpp"
#include "client/src/simweb/module.hpp"
#include "client/src/simweb/server.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <thread>

namespace omvela::sim {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The first tests work on a plain SimModule value: they route requests or import records into it,
// then compare its fields or the XML it exports. The later ones run accept_module_connections on a
// thread of its own and talk raw HTTP to it, which puts header parsing, length rules and time-outs
// to the test. Within a test the module keeps its state from step to step, so a record often
// builds on what the last one left, and the order of the steps matters. Both halves send the same
// records, built by import_record and profile_group.
constexpr std::string_view kHead = R"(<?xml version="1.0" standalone="yes"?>)";

// A request without a route becomes "(none)", which matches no expected page, so the comparison
// fails with readable text instead of an exception.
std::string post(SimModule& m, std::string_view path, std::string_view body = "") {
  return route_module_request(m, "POST", path, body).value_or("(none)");
}

// The groups go in unescaped, so the caller has to pass well-formed XML unless a broken record is
// the point. The document type declaration is there in each record built here, so an import must
// read past it, while a name file that has one is refused.
std::string import_record(std::string_view groups) {
  // The module client sends the record inside a multipart form.
  return fmt::format(
      "--b\r\nContent-Disposition: form-data; name=\"configrecord\"; filename=\"x.xml\"\r\n\r\n"
      "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE configrecord [<!ENTITY x \"y\">]>"
      "<configrecord version=\"0.1.0.1\">{}</configrecord>\r\n--b--\r\n",
      groups);
}

// The instance is the key a profile is saved under and the network is the name it joins; they may
// differ. Neither is escaped here.
std::string profile_group(std::string_view instance, std::string_view network, std::string_view suite = "WPA2") {
  return fmt::format(
      R"(<configgroup name="WLAN Profile" instance="{}"><configitem name="Basic"><value name="Network Name">{}</value></configitem><configitem name="Security"><value name="Suite">{}</value></configitem></configgroup>)",
      instance, network, suite);
}

// One string shows content, order and count together, as "A=netA/WPA2 " with a blank after each
// profile. An empty list gives an empty string.
std::string saved_instances(SimModule& m) {
  std::string out;
  for (const auto& p : m.profiles) out += p.instance + "=" + p.network_name + "/" + p.suite + " ";
  return out;
}

TEST(SimWebText, Escapes) {
  // The apostrophe passes unchanged, which suits both text and the double-quoted attributes that
  // these records use.
  EXPECT_EQ(escape_xml_text(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
}

TEST(SimWebText, GroupSelection) {
  struct Case {
    std::string_view body;
    std::string_view name;
    std::optional<std::string_view> instance;
    bool want;
  };
  // An absent or empty list selects the group. Otherwise name and instance must both match, with
  // case: an entry for "WLAN Profile:x" does not select a group that has no instance. A plus sign
  // reads as a blank, blanks around an entry are trimmed and empty entries between semicolons are
  // skipped.
  const Case cases[] = {
      {"", "WLAN", "wlan0", true},
      {"optionalGroupList=", "Device", std::nullopt, true},
      {"x=1&optionalGroupList=Access+Point:ap0", "Access Point", "ap0", true},
      {"optionalGroupList=access point:ap0", "Access Point", "ap0", false},
      {"optionalGroupList=Access Point:ap1", "Access Point", "ap0", false},
      {"optionalGroupList=WLAN Profile:x", "WLAN Profile", std::nullopt, false},
      {"optionalGroupList= Device ;;WLAN:wlan0", "Device", std::nullopt, true},
      {"optionalGroupList=Device", "WLAN", "wlan0", false},
      {"optionalGroupList=Device&optionalGroupList=WLAN", "WLAN", "wlan0", false},
      {"optionalGroupList=Access%20Point:ap0", "Access Point", "ap0", false},  // no percent-decoding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(group_requested(requested_groups(c.body), c.name, c.instance), c.want) << c.body << " / " << c.name;
  }
}

TEST(SimWebText, ContentLength) {
  struct Case {
    std::string_view header;
    std::size_t want;
  };
  // The first value that reads as a number counts, so "abc" is passed over for the 5 on the next
  // line. The field name is matched whole and without case. Leading zeros do no harm, while a
  // count too big for size_t becomes SIZE_MAX and so stays above a size limit instead of wrapping
  // to something small. With no readable length the result is 0. Imports are held to a stricter
  // rule, under which "+12" would be refused.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\ncontent-length: 5\r\n\r\n", 5},
      {"POST / HTTP/1.1\r\nCONTENT-LENGTH:  +12 \r\n\r\n", 12},
      {"POST / HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n", 5'000'000},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", SIZE_MAX},
      {"POST / HTTP/1.1\r\nContent-Length: 0000000000000000000000007\r\n\r\n", 7},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nX-Content-Length: 7\r\n\r\n", 0},
      {"POST / HTTP/1.1\nContent-Length: 3\n\r\n\r\n", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(request_content_length(c.header), c.want) << c.header;
}

TEST(SimWebRecords, FreshModule) {
  // The first argument is the unit name that the name file serves, the second the SSID of the
  // module's access point.
  SimModule m("Stage left", "OMVELA-TX-0001");
  EXPECT_EQ(post(m, "/export/status", "optionalGroupList=Device;Access Point:ap0"),
            std::string(kHead) +
                R"(<statusrecord version="0.1.0.1"><statusgroup name="Device"><statusitem name="Build Date"><value>Aug 12 2016 (09:30:00)</value></statusitem></statusgroup><statusgroup name="Access Point" instance="ap0"><statusitem name="Channel"><value>1</value></statusitem></statusgroup></statusrecord>)");
  // Without a link the SSID and BSSID items are still written, only empty, so a reader finds the
  // same structure in both states.
  EXPECT_EQ(post(m, "/export/status", "optionalGroupList=WLAN:wlan0"),
            std::string(kHead) +
                R"(<statusrecord version="0.1.0.1"><statusgroup name="WLAN" instance="wlan0"><statusitem name="Connection State"><value>Disconnected</value></statusitem><statusitem name="SSID"><value></value></statusitem><statusitem name="BSSID"><value></value></statusitem></statusgroup></statusrecord>)");
  // With no profile saved the answer is a record without groups, not an error or a missing page.
  EXPECT_EQ(post(m, "/export/config", "optionalGroupList=WLAN Profile"),
            std::string(kHead) + R"(<configrecord version="0.1.0.1"></configrecord>)");
  EXPECT_EQ(post(m, "/export/config", "optionalGroupList=Access Point:ap0"),
            std::string(kHead) +
                R"(<configrecord version="0.1.0.1"><configgroup name="Access Point" instance="ap0"><configitem name="SSID"><value>OMVELA-TX-0001</value></configitem><configitem name="Guest"><value>Enabled</value></configitem><configitem name="Suite"><value>None</value></configitem><configitem name="Encryption"><value>CCMP</value></configitem><configitem name="Passphrase"><value></value></configitem><configitem name="Mode"><value>Always Up</value></configitem></configgroup></configrecord>)");
  EXPECT_EQ(route_module_request(m, "GET", "/ajax/quickconnect/results", ""),
            "<results><network><ssid>Venue Wi-Fi</ssid><bssid>02:00:00:00:01:01</bssid><channel>6</channel>"
            "<rssi>-48 dBm</rssi><flags>WPA2</flags></network><network><ssid>Office</ssid><bssid>02:00:00:00:01:02"
            "</bssid><channel>11</channel><rssi>-63 dBm</rssi><flags>WPA2</flags></network><network><ssid>Guest"
            "</ssid><bssid>02:00:00:00:01:03</bssid><channel>1</channel><rssi>-79 dBm</rssi><flags></flags>"
            "</network></results>");
  EXPECT_EQ(post(m, "/"), "<html></html>");
  // Method and path must match exactly and together: the name file is read with GET under /ajax/fs
  // but written with PUT under /fs, a query string makes a path unknown, and lower-case "post" is
  // not a method. The empty optional these give is what the server answers with 404.
  for (auto [method, path] : {std::pair{"POST", "/fs/config.xml"}, {"GET", "/export/status"},
                              {"POST", "/action/status"}, {"GET", "/ajax/fs/config.xml?x=1"}, {"post", "/"}}) {
    EXPECT_FALSE(route_module_request(m, method, path, "")) << method << " " << path;
  }
}

TEST(SimWebRecords, ImportKeepsFourProfilesAndReplacesInPlace) {
  SimModule m("", "ap");
  // Five separate imports, but only four places: E comes last and is dropped, and it does not push
  // out A.
  for (auto i : {"A", "B", "C", "D", "E"}) import_module_config(m, import_record(profile_group(i, std::string("net") + i)));
  EXPECT_EQ(saved_instances(m), "A=netA/WPA2 B=netB/WPA2 C=netC/WPA2 D=netD/WPA2 ");
  // B is already saved, so its profile is overwritten where it stands. The full list does not stop
  // that, as no new place is needed.
  import_module_config(m, import_record(profile_group("B", "Office", "None")));
  EXPECT_EQ(saved_instances(m), "A=netA/WPA2 B=Office/None C=netC/WPA2 D=netD/WPA2 ");
  // The export adds State although the import did not give one. With the suite None, the
  // passphrase and encryption stay empty.
  EXPECT_NE(post(m, "/export/config", "optionalGroupList=WLAN Profile")
                .find(R"(<configgroup name="WLAN Profile" instance="B"><configitem name="Basic"><value name="Network Name">Office</value><value name="State">Enabled</value></configitem><configitem name="Security"><value name="Suite">None</value><value name="WPAx Passphrase"></value><value name="WPAx Encryption"></value></configitem></configgroup>)"),
            std::string::npos);
  // The encryption a profile was imported with is exported as it came.
  import_module_config(m, import_record(R"(<configgroup name="WLAN Profile" instance="C"><configitem name="Security"><value name="Suite">WPA</value><value name="WPAx Encryption">TKIP</value></configitem></configgroup>)"));
  // The mark for a configured passphrase appears with the WPA suite although this record brought
  // no passphrase, so it does not prove that one was sent.
  EXPECT_NE(post(m, "/export/config", "optionalGroupList=WLAN Profile")
                .find(R"(<value name="Suite">WPA</value><value name="WPAx Passphrase">&lt;Configured&gt;</value><value name="WPAx Encryption">TKIP</value>)"),
            std::string::npos);

  // Delete first, then add: the order the module client writes them in.
  import_module_config(m, import_record(
                              R"(<configgroup name="XML Import Control"><configitem name="Delete WLAN Profiles"><value>Enabled</value></configitem></configgroup>)" +
                              profile_group("Z", "Guest")));
  // Had the profile been added before the deletion, Z would be gone too and the list empty.
  EXPECT_EQ(saved_instances(m), "Z=Guest/WPA2 ");
  import_module_config(m, import_record(
                              R"(<configgroup name="XML Import Control"><configitem name="WLAN Profile delete"><value name="name">Z</value></configitem></configgroup>)"));
  // This item removes a single profile, and by its instance Z, not by its network name Guest.
  EXPECT_EQ(saved_instances(m), "");

  // No Basic item: the instance names the network; no Security item: an open one.
  import_module_config(m, import_record(R"(<configgroup name="WLAN Profile" instance="Venue Wi-Fi"></configgroup><configgroup name="WLAN Profile"></configgroup>)"));
  // The second group has no instance attribute, so there is no key to save it under and it adds
  // nothing.
  EXPECT_EQ(saved_instances(m), "Venue Wi-Fi=Venue Wi-Fi/None ");

  // Records that do not read change nothing, but the module still claims success.
  for (auto bad : {std::string("no record here"), import_record("<configgroup name=\"WLAN Profile\" instance=\"Q\">"),
                   std::string("</configrecord><?xml version=\"1.0\"?>")}) {
    // Text without a record, a group that is never closed and an end tag ahead of the start all
    // get the same page. A client can only learn whether an import took effect by reading the
    // configuration back.
    EXPECT_EQ(post(m, "/import/config", bad), "<html><body>Import successful</body></html>");
    EXPECT_EQ(saved_instances(m), "Venue Wi-Fi=Venue Wi-Fi/None ");
  }
}

TEST(SimWebRecords, AccessPointImport) {
  SimModule m("", "OMVELA-RX-0003");
  import_module_config(m, import_record(
                              R"(<configgroup name="Access Point" instance="ap0"><configitem name="SSID"><value>Stage &amp; FOH</value></configitem><configitem name="Guest"><value>Disabled</value></configitem><configitem name="Suite"><value>WPA2</value></configitem><configitem name="Passphrase"><value>secret pass</value></configitem><configitem name="Mode"><value>Never</value></configitem></configgroup>)"));
  // The value is stored decoded and escaped again on export; the last check of the export below
  // looks for the escaped form.
  EXPECT_EQ(m.ap_ssid, "Stage & FOH");
  EXPECT_FALSE(m.ap_guest);
  EXPECT_EQ(m.ap_suite, "WPA2");
  auto config = post(m, "/export/config", "optionalGroupList=Access Point:ap0");
  // The export shows a mark in place of the passphrase, and the next check makes sure that no
  // piece of the real one appears anywhere else in the record.
  EXPECT_NE(config.find(R"(<configitem name="Passphrase"><value>&lt;Configured&gt;</value></configitem>)"), std::string::npos);
  EXPECT_EQ(config.find("secret"), std::string::npos);
  EXPECT_NE(config.find(R"(<value>Stage &amp; FOH</value>)"), std::string::npos);

  // Opening the suite without a Passphrase item keeps the passphrase.
  import_module_config(m, import_record(R"(<configgroup name="Access Point" instance="ap0"><configitem name="Suite"><value>None</value></configitem></configgroup>)"));
  EXPECT_EQ(m.ap_suite, "None");
  EXPECT_EQ(m.ap_passphrase, "secret pass");
}

TEST(SimWebRecords, RestartJoinsFirstSavedNetworkInRange) {
  SimModule m("", "ap");
  // Home is not in range, so it is skipped. Office and Venue Wi-Fi both are, and the saved order
  // decides: Office wins with -63 dBm although Venue Wi-Fi is stronger at -48.
  for (auto [i, n] : {std::pair{"1", "Home"}, {"2", "Office"}, {"3", "Venue Wi-Fi"}}) {
    import_module_config(m, import_record(profile_group(i, n)));
  }
  EXPECT_EQ(post(m, "/reboot"), "<html><body>Please wait while the device reboots</body></html>");
  // WLAN is asked for first, but the groups come in the module's own order, access point first.
  // The access point has moved to channel 11, that of the network just joined.
  EXPECT_EQ(post(m, "/export/status", "optionalGroupList=WLAN:wlan0;Access Point:ap0"),
            std::string(kHead) +
                R"(<statusrecord version="0.1.0.1"><statusgroup name="Access Point" instance="ap0"><statusitem name="Channel"><value>11</value></statusitem></statusgroup><statusgroup name="WLAN" instance="wlan0"><statusitem name="Connection State"><value>Connected</value></statusitem><statusitem name="SSID"><value>Office</value></statusitem><statusitem name="BSSID"><value>02:00:00:00:01:02</value></statusitem></statusgroup></statusrecord>)");

  // Replaces the saved profiles by one for "office", which differs from the network in range only
  // by case.
  import_module_config(m, import_record(R"(<configgroup name="XML Import Control"><configitem name="Delete WLAN Profiles"><value>Enabled</value></configitem></configgroup>)" +
                                        profile_group("1", "office")));
  // connected is an index into the networks in range, where 1 is Office. It still stands although
  // the profile that led to it has been deleted.
  EXPECT_EQ(m.connected, 1u) << "an import does not move the link";
  post(m, "/reboot");
  // Names are compared with case, so nothing matches. The restart then drops the old link instead
  // of keeping it.
  EXPECT_EQ(m.connected, std::nullopt);
}

TEST(SimWebRecords, UnitNameFile) {
  SimModule m("A]]>B", "ap");
  m.sample = "a<b";
  // A CDATA section cannot contain its own end mark, so the module closes it after "]]" and opens
  // a second one for ">B". The sample is written as ordinary text, so there "<" is escaped.
  EXPECT_EQ(route_module_request(m, "GET", "/ajax/fs/config.xml", ""),
            R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[A]]]]><![CDATA[>B]]></name><sample>a&lt;b</sample></xml>)");

  // What the module served reads back to the same name; no sample element keeps the sample.
  auto served = *route_module_request(m, "GET", "/ajax/fs/config.xml", "");
  // Changed first, so that the check after the PUT cannot pass just because the old name was never
  // touched.
  m.name = "x";
  // XML allows nothing ahead of its declaration, so the module has to put up with the line break
  // and blanks that are added here.
  EXPECT_EQ(route_module_request(m, "PUT", "/fs/config.xml", "\r\n  " + served + "\n"), "ok");
  EXPECT_EQ(m.name, "A]]>B");
  // Plain text and CDATA are joined and blanks are kept: " Wedge " and "<2>" make " Wedge <2>".
  route_module_request(m, "PUT", "/fs/config.xml", "<xml><name> Wedge <![CDATA[<2>]]></name></xml>");
  EXPECT_EQ(m.name, " Wedge <2>");
  EXPECT_EQ(m.sample, "a<b");

  // A file with a document type declaration is refused, as is anything that is not XML.
  for (auto bad : {R"(<!DOCTYPE xml [<!ENTITY e "boom">]><xml><name>&e;</name></xml>)", "<xml><name>open",
                   "plain text", "<a/><b/>", ""}) {
    // The answer is "ok" for a refused file as well, so only the unchanged name tells that nothing
    // was taken over.
    EXPECT_EQ(route_module_request(m, "PUT", "/fs/config.xml", bad), "ok");
    EXPECT_EQ(m.name, " Wedge <2>") << bad;
  }
}

// Records nested past anything a module writes are refused whole: the simulated
// module keeps what it had, and nothing walks the document by recursion.
TEST(SimWebRecords, DocumentsNestedTooDeepChangeNothing) {
  SimModule m("Wedge 2", "ap");
  // Wraps the word Deep in the given number of elements. Opening and closing tags grow together,
  // so the result is well-formed and its depth is the only reason to refuse it.
  auto deep = [](std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      open += "<a>";
      close += "</a>";
    }
    return open + "Deep" + close;
  };
  // Walking 200'000 levels by recursion would be likely to exhaust the stack and end the whole
  // test program, not just fail this check.
  EXPECT_EQ(route_module_request(m, "PUT", "/fs/config.xml", "<xml><name>" + deep(200'000) + "</name></xml>"), "ok");
  EXPECT_EQ(m.name, "Wedge 2");
  import_module_config(m, import_record(R"(<configgroup name="WLAN Profile" instance="Q">)" + deep(200'000) + "</configgroup>"));
  EXPECT_EQ(saved_instances(m), "");
  // A few levels are still a record.
  EXPECT_EQ(route_module_request(m, "PUT", "/fs/config.xml", "<xml><name>" + deep(8) + "</name></xml>"), "ok");
  // The name is gathered from the nested elements too, here from eight levels down.
  EXPECT_EQ(m.name, "Deep");
}

// A running module server on a thread of its own; the test talks to it with blocking sockets.
// It drops a quiet peer only after ten seconds, far beyond what a loaded machine keeps the
// test between two writes; a second server drops one sooner, for the tests of that.
class SimWebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is bound before the thread starts, so port_ is set and ready by the time a test
    // body runs.
    port_ = serve(std::chrono::seconds(10));
    thread_ = std::thread([this] { io_.run(); });
  }
  // Every task is let end on its own, so no coroutine frame is torn down mid-wait.
  void TearDown() override {
    // A cancellation signal may not be used from two threads at once, so it is emitted on the
    // thread that runs the servers, by posting to io_.
    asio::post(io_, [this] {
      for (auto& stop : stops_) stop.emit(asio::cancellation_type::terminal);
    });
    // Released after the post, so that run() still has the stops to handle; it returns once the
    // last task has ended. The loop gives that 3000 times 10 ms, 30 seconds, before stop() forces
    // it.
    work_.reset();
    for (int i = 0; i < 3000 && !io_.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io_.stop();
    thread_.join();
  }
  // A server of the same module that drops a peer quiet for `idle`; its port.
  std::uint16_t serve(std::chrono::milliseconds idle) {
    // Port 0 lets the system choose a free port. The acceptor listens from its constructor on, so
    // a connection made right after serve() returns waits in the queue even if the accepting
    // coroutine has not run yet.
    tcp::acceptor listener(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Read now, because the listener is moved into the coroutine below.
    const auto port = listener.local_endpoint().port();
    SimWebOptions options;
    options.idle_timeout = idle;
    std::lock_guard lock(stops_mutex_);
    // Each call makes a SimModule of its own, so what is sent to one port does not show on
    // another. The new signal is added to the list first, and its slot is what lets TearDown end
    // this server.
    asio::co_spawn(io_, accept_module_connections(std::move(listener), SimModule("Wedge 2", "OMVELA-RX-0003"), options),
                   asio::bind_cancellation_slot(stops_.emplace_back().slot(), asio::detached));
    return port;
  }

  // These sockets belong to client_io_, which no thread runs; blocking calls do not need one.
  tcp::socket connect(std::uint16_t port) {
    tcp::socket s(client_io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return s;
  }
  tcp::socket connect() { return connect(port_); }
  // Sends the pieces one by one and reads until the server closes.
  std::string exchange(std::vector<std::string> pieces, bool half_close = false) {
    return exchange_with(port_, std::move(pieces), half_close);
  }
  std::string exchange_with(std::uint16_t port, std::vector<std::string> pieces, bool half_close = false) {
    auto s = connect(port);
    for (const auto& p : pieces) {
      asio::write(s, asio::buffer(p));
      // The pause makes it likely that the server meets each piece in a separate read. If two of
      // them merge, the result must still be the same.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends only the sending side: the server sees that no more is coming, while its answer can
    // still be read.
    if (half_close) s.shutdown(tcp::socket::shutdown_send);
    std::string out;
    boost::system::error_code ec;
    // The server's normal close is reported as an error too, so ec is not looked at. Whatever came
    // before is returned, and a connection dropped without an answer gives an empty string.
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }
  // The saved networks, as the module exports them.
  std::string saved_networks() {
    // The announced length must be kept in step with the body: 17 for the field name, 1 for the
    // equals sign and 12 for the group name make 30.
    return exchange({"POST /export/config HTTP/1.1\r\nContent-Length: 30\r\n\r\noptionalGroupList=WLAN Profile"});
  }
  // Spells out the complete answer, so a changed or added header fails the comparison. The content
  // type is text/xml even for plain words such as "not found".
  static std::string answer(std::string_view status, std::string_view body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       status, body.size(), body);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::io_context client_io_;
  std::mutex stops_mutex_;
  std::list<asio::cancellation_signal> stops_;  // one a server; a list, as each stays where it is
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_F(SimWebServer, AnswersOneRequestPerConnection) {
  // The request line is logged only at debug level, so the filter is lowered for this target.
  log::Capture capture(*log::Filter::parse("omvela_client::simweb=debug"));
  EXPECT_EQ(exchange({"GET /ajax/fs/config.xml HTTP/1.1\r\nHost: x\r\n\r\n"}),
            answer("200 OK",
                   R"(<?xml version="1.0" encoding="UTF-8"?><xml><name><![CDATA[Wedge 2]]></name><sample>ms</sample></xml>)"));
  EXPECT_TRUE(capture.contains("DEBUG omvela_client::simweb: sim web: GET /ajax/fs/config.xml"));
  EXPECT_EQ(exchange({"GET /nowhere HTTP/1.1\r\n\r\n"}), answer("404 Not Found", "not found"));

  // Header split across writes; a bad length line before a good one; the body in pieces.
  auto put = "PUT /fs/config.xml HTTP/1.1\r\nContent-Length: abc\r\ncontent-length: 32\r\n\r\n";
  // The split falls inside the path and then inside the closing name tag, and the complete body
  // has the 32 bytes announced. A name file goes by the lenient length rule, so "abc" is passed
  // over; an import with such a pair is refused.
  EXPECT_EQ(exchange({std::string(put).substr(0, 10), std::string(put).substr(10), "<xml><name>New name</n",
                      "ame></xml>"}),
            answer("200 OK", "ok"));
  // A second connection shows that the new name is kept by the server and not by the connection
  // that sent it.
  EXPECT_NE(exchange({"GET /ajax/fs/config.xml HTTP/1.1\r\n\r\n"}).find("<![CDATA[New name]]>"), std::string::npos);
}

TEST_F(SimWebServer, ShortBodiesAndBrokenRequests) {
  // The peer stops sending before the announced length: nothing of it is applied.
  EXPECT_EQ(exchange({"PUT /fs/config.xml HTTP/1.1\r\nContent-Length: 500\r\n\r\n<xml><name>Cut</name></xml>"}, true),
            answer("400 Bad Request", "not read"));
  EXPECT_NE(exchange({"GET /ajax/fs/config.xml HTTP/1.1\r\n\r\n"}).find("<![CDATA[Wedge 2]]>"), std::string::npos);

  // No answer: a single word, a header without its end, an endless header, a silent peer.
  EXPECT_EQ(exchange({"GET\r\n\r\n"}), "");
  EXPECT_EQ(exchange({"GET / HTTP/1.1\r\n"}, true), "");
  // The peer neither ends its header nor closes its side, so the server has to break off by itself
  // once the header passes the limit.
  EXPECT_EQ(exchange({std::string(kMaxHeaderBytes + 10, 'a')}), "");
  // A second server with 300 ms, so that the two stalled cases do not have to sit out the ten
  // seconds of the first.
  const auto impatient = serve(std::chrono::milliseconds(300));
  EXPECT_EQ(exchange_with(impatient, {"POST /export/status HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"}), "")
      << "a request stalled mid-body is dropped at the idle time-out";
  // Nothing is sent at all, so the time-out must also cover the wait for the first byte of a
  // header.
  EXPECT_EQ(exchange_with(impatient, {}), "");
}

// A body sent in chunks (as a tool sends one it reads from a pipe) is read whole; one
// whose length cannot be told is refused, and neither says an import happened.
TEST_F(SimWebServer, ChunkedBodiesAreReadOrRefused) {
  const auto record = import_record(profile_group("p1", "Office"));
  const auto head = "POST /import/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto half = record.size() / 2;
  const auto first = fmt::format("{:x}\r\n{}\r\n", half, record.substr(0, half));
  // Cuts the record in two. The first size is in lower-case hex, the second in upper case with an
  // extension after it, and a trailer follows the closing zero chunk. The reader has to accept
  // both cases and leave the extension and the trailer out of the body.
  const auto rest = fmt::format("{:X};note=1\r\n{}\r\n0\r\nX-Trailer: y\r\n\r\n", record.size() - half, record.substr(half));

  struct Refused {
    std::string request;
    std::string_view status;
  };
  // When chunked is not the last coding, nothing in the request tells where the body ends, and the
  // answer is 411. When it is but the chunks do not read, as with "zz" for a size, the answer is
  // 400.
  const Refused refused[] = {
      {"POST /import/config HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + record, "411 Length Required"},
      {"POST /import/config HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + record, "411 Length Required"},
      {std::string(head) + "zz\r\n" + record + "\r\n0\r\n\r\n", "400 Bad Request"},
      {std::string(head) + first + "1\r\nab", "400 Bad Request"},  // ends mid-chunk
  };
  for (const auto& r : refused) {
    // Half-closed, so a server that still expects more sees the end at once and does not wait for
    // its idle time-out.
    auto got = exchange({r.request}, true);
    EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {}\r\n", r.status))) << r.request << "\n" << got;
    EXPECT_EQ(got.find("Import successful"), std::string::npos) << got;
  }
  // Checked before the good request, because that one sends the same record and does save Office.
  EXPECT_EQ(saved_networks().find("Office"), std::string::npos);

  EXPECT_EQ(exchange({head, first, rest}), answer("200 OK", "<html><body>Import successful</body></html>"));
  EXPECT_NE(saved_networks().find("<value name=\"Network Name\">Office</value>"), std::string::npos);
}

// A body announced by its Content-Length is applied only when its length is told
// plainly, and it arrived whole and within what the module keeps; no other one says an
// import happened.
TEST_F(SimWebServer, ImportsAreReadWholeOrRefused) {
  const auto record = import_record(profile_group("p1", "Office"));
  const auto size = record.size();
  // Takes a number or text, so that lengths which do not read as a number can be put in as well.
  const auto head = [](auto length) {
    return fmt::format("POST /import/config HTTP/1.1\r\nContent-Length: {}\r\n\r\n", length);
  };
  // Each field has to bring its own line end; the blank line that closes the header is added here.
  const auto heads = [](std::string_view fields) {
    return fmt::format("POST /import/config HTTP/1.1\r\n{}\r\n", fields);
  };

  struct Refused {
    const char* name;
    std::string request;
    std::string_view status;
  };
  // The record itself is good in each case, so the length is the only reason to refuse it. A count
  // above kMaxBodyBytes gets 413, even one too big for an integer. The rest get 400: a missing
  // length, two that differ, one that is not plain digits, or one byte more announced than sent. A
  // sign is refused here although request_content_length would read past it.
  const Refused refused[] = {
      {"announced over the limit", head(kMaxBodyBytes + 1) + record, "413 Payload Too Large"},
      {"announced past any count", head("99999999999999999999999") + record, "413 Payload Too Large"},
      {"cut short", head(size + 1) + record, "400 Bad Request"},
      {"letters for a length", head("abc") + record, "400 Bad Request"},
      {"a negative length", head("-1") + record, "400 Bad Request"},
      {"letters after the digits", head(fmt::format("{}abc", size)) + record, "400 Bad Request"},
      {"a sign before the digits", head(fmt::format("+{}", size)) + record, "400 Bad Request"},
      {"an empty length", head("") + record, "400 Bad Request"},
      {"two lengths that differ",
       heads(fmt::format("Content-Length: {}\r\ncontent-length: {}\r\n", size, size + 1)) + record, "400 Bad Request"},
      {"one list of lengths that differ", head(fmt::format("{}, {}", size, size - 1)) + record, "400 Bad Request"},
      {"a length that reads after one that does not",
       heads(fmt::format("Content-Length: x\r\nContent-Length: {}\r\n", size)) + record, "400 Bad Request"},
      {"no length at all", heads("Host: x\r\n") + record, "400 Bad Request"},
  };
  {
    // Kept in a block of its own, so that the wait further down looks at a new capture and is not
    // satisfied by a "; not read" from these cases.
    log::Capture capture(*log::Filter::parse("omvela_client::simweb=debug"));
    for (const auto& r : refused) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(exchange({r.request}, true), answer(r.status, "not read"));
    }
    EXPECT_TRUE(capture.contains(
        fmt::format("INFO omvela_client::simweb: sim web: an import with the Content-Lengths \"{}\" and \"{}\"; not read",
                    size, size + 1)));
    EXPECT_TRUE(
        capture.contains("INFO omvela_client::simweb: sim web: an import with the Content-Length \"-1\"; not read"));
    EXPECT_TRUE(capture.contains("INFO omvela_client::simweb: sim web: an import without a Content-Length; not read"));
  }
  // A peer that closes before its body is whole hears nothing, but the module says it
  // kept nothing.
  log::Capture capture(*log::Filter::parse("omvela_client::simweb=debug"));
  {
    auto s = connect();
    // Announces 100 bytes more than the record has and sends only its first 100. The socket closes
    // at the end of the block, before any answer is read.
    asio::write(s, asio::buffer(head(record.size() + 100) + record.substr(0, 100)));
  }
  // Until the module has dealt with it, whichever way.
  for (int i = 0; i < 1000 && !capture.contains("/import/config") && !capture.contains("; not read"); ++i) {
    // The peer gets no answer, so the log is the only sign that the module is done. The wait ends
    // after 1000 rounds of 10 ms, ten seconds, and the check below then fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(capture.contains("INFO omvela_client::simweb: sim web: a request ended after 100 of its " +
                               std::to_string(record.size() + 100) + " body bytes; not read"));
  EXPECT_EQ(saved_networks().find("Office"), std::string::npos);

  // Whole, told more than once with the same count, and at the limit itself: applied.
  EXPECT_EQ(exchange({heads(fmt::format("Content-Length: {}\r\nContent-Length: {}, {}\r\n", size, size, size)) +
                      record}),
            answer("200 OK", "<html><body>Import successful</body></html>"));
  // A second instance, p2, so that it stands beside p1 and one export can show both imports.
  const auto largest = import_record(profile_group("p2", "Guest"));
  // Blanks after the closing boundary fill the body up to exactly kMaxBodyBytes. One byte more was
  // refused above, so the limit itself is still allowed and the padding does not disturb the
  // record.
  EXPECT_EQ(exchange({head(kMaxBodyBytes) + largest + std::string(kMaxBodyBytes - largest.size(), ' ')}),
            answer("200 OK", "<html><body>Import successful</body></html>"));
  const auto saved = saved_networks();
  EXPECT_NE(saved.find("<value name=\"Network Name\">Office</value>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<value name=\"Network Name\">Guest</value>"), std::string::npos) << saved;
}

}  // namespace
}  // namespace omvela::sim
