#include "client/src/wifi/import.hpp"

#include "client/src/lib/log.hpp"
#include "client/src/wifi/record.hpp"
#include "client/src/xpico/request.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

namespace omvela::wifi {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "omvela_client::xpico";

std::uint64_t now_stamp() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}
}  // namespace

Multipart multipart_record(std::string_view record, std::uint64_t stamp) {
  Multipart m;
  do {
    m.boundary = fmt::format("----omvela{}", stamp++);
  } while (record.find(m.boundary) != std::string_view::npos);
  m.content_type = "multipart/form-data; boundary=" + m.boundary;
  m.body = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"configrecord\"\r\n\r\n{}\r\n--{}--\r\n", m.boundary,
                       record, m.boundary);
  return m;
}

asio::awaitable<Result<void>> import_config(const xpico::XpicoClient& client, std::string_view body) {
  std::string record = std::string(kRecordHeader) + std::string(body);
  auto request = multipart_record(record, now_stamp());
  auto secrets = collect_secrets(record);
  // A module that refuses a record may quote its passphrases back in any form, so its
  // answers are read through a filter of them (and of those the caller hides already).
  auto known = client.secrets() ? client.secrets()->passphrases() : std::vector<std::string>{};
  for (auto& p : record_passphrases(record)) known.push_back(std::move(p));
  auto filter = std::make_shared<const xpico::SecretFilter>(std::move(known));
  log::debug(kTarget, "import record ({} bytes): {}", record.size(), redact(record, secrets));
  auto guarded = client.hiding(filter);
  const xpico::SecretBody secret{"the import", "it carries the Wi-Fi passphrases"};
  auto answer = co_await xpico::request_text(guarded, "POST", "/import/config", request.body,
                                             request.content_type, client.options().import, &secret);
  // The error is our request's own words (method, path, the status) with the module's
  // as the guarded client lets them through: told as it is, so a passphrase that reads
  // like our path ("/import/config") does not rewrite the path.
  if (!answer) co_return fail(answer.error());
  auto line = xpico::shown_text(filter.get(), *answer, xpico::answer_text(*answer));
  log::debug(kTarget, "import response: {}", redact(line, secrets));
  co_return Result<void>{};
}

}  // namespace omvela::wifi
