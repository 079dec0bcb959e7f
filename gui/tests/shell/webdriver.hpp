#pragma once
// Drives the real window through WebKitGTK's WebDriver: the driver runs under its own
// Xvfb (xvfb-run -a) and starts the app itself with the arguments a session asks for.
// Every request has its own time limit, since a session request to an app that never
// came up would otherwise wait for ever.
#include "cli/tests/omvela_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace omvela::testing {

using Json = nlohmann::json;

inline bool have_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto cut = rest.find(':');
    if (std::filesystem::exists(std::filesystem::path(rest.substr(0, cut)) / name)) return true;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return false;
}

// xvfb-run's options: a display of 1600 x 1000, its number searched from a random
// start, so that tests of other build trees on this machine rarely meet on one number.
// The server never resets: by default it starts over whenever its last client leaves,
// and a test's own looks at the display (xwininfo, each a client that comes and goes)
// then had the app's first connection meet a server in the middle of starting over,
// refused ("cannot open display") on a busy machine.
inline std::vector<std::string> xvfb_args() {
  std::mt19937 random(std::random_device{}());
  return {"-a", "-n", std::to_string(100 + random() % 5000), "-s", "-screen 0 1600x1000x24 -noreset"};
}

// A folder of its own for one test: the app's XDG folders point inside it.
class TempFolder {
 public:
  TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "omvela-shell-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> xdg_env() const {
    std::vector<std::string> env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      std::filesystem::create_directories(path_ / name);
      env.push_back(std::string(name) + "=" + (path_ / name).string());
    }
    return env;
  }

 private:
  std::filesystem::path path_;
};

struct HttpAnswer {
  int status = 0;
  Json body;
};

// One request to 127.0.0.1:port; throws when the limit passes or the peer fails.
inline HttpAnswer http_request(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                               const Json& body, std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  std::optional<HttpAnswer> answer;
  std::string failure = "timed out";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        boost::beast::tcp_stream stream(io);
        co_await stream.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::content_type, "application/json");
        if (method == http::verb::post) request.body() = body.dump();
        request.prepare_payload();
        co_await http::async_write(stream, request, asio::use_awaitable);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        answer = HttpAnswer{static_cast<int>(response.result_int()), Json::parse(response.body(), nullptr, false)};
      },
      [&](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          failure = e.what();
        }
      });
  io.run_for(limit);
  if (!answer) throw std::runtime_error(target + ": " + failure);
  return *answer;
}

class WebDriver {
 public:
  // Starts WebKitWebDriver under a fresh Xvfb, with the XDG folders in `home`, on a port
  // outside the system's ephemeral range (`sim_base_port`), which no connection or port-0
  // listener of anything else takes by itself. Simulated units of another test may hold
  // it: a driver that cannot listen there ends, and the next try takes another port.
  explicit WebDriver(const TempFolder& home) {
    auto env = home.xdg_env();
    env.push_back("OMVELA_LOG=info");
    env.push_back("NO_COLOR");
    std::mt19937 random(std::random_device{}());
    std::string last_try;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = sim_base_port(random, 1);
      auto args = xvfb_args();
      args.insert(args.end(), {"WebKitWebDriver", "--port=" + std::to_string(port_)});
      driver_.emplace(args, SpawnOptions{.program = "xvfb-run", .env = env, .own_group = true, .stdout_file = {}});
      if (came_up(std::chrono::seconds(60))) return;
      // One that is still there after all that time would not come up on another port.
      const bool ended = driver_->ended();
      driver_->signal(SIGTERM);
      driver_->finish(std::chrono::seconds(20));
      last_try = driver_->log();
      driver_.reset();
      if (!ended) break;
    }
    throw std::runtime_error("WebKitWebDriver did not come up; the last try:\n" + last_try);
  }
  // A test that failed shows everything the driver and the app it started wrote, both
  // streams: why the app ended, or never came up, is there and nowhere else.
  ~WebDriver() {
    try {
      if (!session_.empty()) close_session();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "closing the WebDriver session: %s\n", e.what());
    }
    driver_->signal(SIGTERM);
    driver_->finish(std::chrono::seconds(20));
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "---- WebKitWebDriver and the app it started ----\n%s\n---- end ----\n",
                   driver_->log().c_str());
    }
  }

  // A session on the app: the driver starts `binary` with exactly `args`.
  void open_session(const std::string& binary, const std::vector<std::string>& args) {
    const Json caps = {{"capabilities",
                        {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    auto answer = request(boost::beast::http::verb::post, "/session", caps, std::chrono::seconds(90));
    if (answer.status != 200) throw std::runtime_error("no session: " + answer.body.dump());
    session_ = answer.body["value"]["sessionId"].get<std::string>();
  }
  // Ends the session; the driver closes the app's window, so the app exits.
  void close_session() {
    request(boost::beast::http::verb::delete_, "/session/" + session_, {}, std::chrono::seconds(30));
    session_.clear();
  }

  // Runs a script in the page; `done` (the last argument) hands back its value.
  Json run_async(const std::string& script, Json args = Json::array()) {
    return value(request(boost::beast::http::verb::post, "/session/" + session_ + "/execute/async",
                         {{"script", script}, {"args", args}}, std::chrono::seconds(40)));
  }
  Json run(const std::string& script, Json args = Json::array()) {
    return value(request(boost::beast::http::verb::post, "/session/" + session_ + "/execute/sync",
                         {{"script", script}, {"args", args}}, std::chrono::seconds(40)));
  }
  Json post(const std::string& what, const Json& body) {
    return value(request(boost::beast::http::verb::post, "/session/" + session_ + what, body, std::chrono::seconds(40)));
  }
  Json get(const std::string& what) {
    return value(request(boost::beast::http::verb::get, "/session/" + session_ + what, {}, std::chrono::seconds(40)));
  }

  // What the page shows, for a failure message: the drawer's text and its controls by
  // key (a disabled one marked), the board's units and the notices, and where the last
  // presses landed when the test keeps them (`window.__presses`). A step that found
  // nothing to act on, or waited for something that never came, says what was there
  // instead. A page that cannot be read says why; this never throws.
  std::string page_shows() {
    try {
      return run(R"(
        const drawer = document.querySelector('#drawer');
        const controls = drawer ? [...drawer.querySelectorAll('[data-key]')]
          .map((e) => e.dataset.key + (e.disabled ? ' (disabled)' : '')) : [];
        const text = (e) => e.innerText.replace(/\s*\n\s*/g, ' / ').trim();
        return [
          !drawer || drawer.hidden ? 'the drawer is closed'
            : `the drawer shows: ${text(drawer)}\nits controls: ${controls.join(', ')}`,
          `the board: ${[...document.querySelectorAll('#board [data-id]')].map(text).join(' | ')}`,
          `notices: ${JSON.stringify([...document.querySelectorAll('.toast')].map((t) => t.textContent))}`,
          ...(window.__presses ? [`the last presses: ${__presses.join(', ') || 'none'}`] : []),
        ].join('\n');)")
          .get<std::string>();
    } catch (const std::exception& e) {
      return std::string("(the page could not be read: ") + e.what() + ")";
    }
  }

  // What the driver and the app it started wrote (the app logs on standard output).
  std::string output() {
    // Collects what has arrived by waiting briefly for a text that never comes.
    driver_->wait_for("\x01", std::chrono::milliseconds(200));
    return driver_->out();
  }
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit) { return driver_->wait_for(text, limit); }

 private:
  HttpAnswer request(boost::beast::http::verb method, const std::string& target, const Json& body,
                     std::chrono::milliseconds limit) {
    last_ = target + " " + body.dump().substr(0, 200);
    return http_request(port_, method, target, body, limit);
  }
  // A refusal names the request it answered, so that a failing step is plain in the log.
  Json value(const HttpAnswer& answer) const {
    if (answer.status != 200) throw std::runtime_error("WebDriver: " + answer.body.dump() + " for " + last_);
    return answer.body["value"];
  }

  // Whether the driver answers its status, within `limit`; false as soon as it has ended.
  bool came_up(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        // A driver's status, not another server's that holds the port.
        const auto status = request(boost::beast::http::verb::get, "/status", {}, std::chrono::seconds(5));
        if (status.status == 200 && status.body.is_object() && status.body.contains("value") &&
            status.body["value"].is_object() && status.body["value"].contains("ready"))
          return true;
      } catch (const std::exception&) {
      }
      // Collects its output meanwhile, waiting for a text that never comes.
      driver_->wait_for("\x01", std::chrono::milliseconds(200));
      if (driver_->ended()) return false;
    }
    return false;
  }

  std::uint16_t port_ = 0;
  std::optional<OmvelaProcess> driver_;
  std::string session_;
  std::string last_;
};

}  // namespace omvela::testing
