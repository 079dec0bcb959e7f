// Stand-in until the unit manager and its command dispatcher join the app: every page
// call is refused the way an unknown command is.
#include "main/backend.hpp"

#include <fmt/format.h>

namespace omvela::app {
namespace {

class NoBackend final : public Backend {
 public:
  void invoke(std::string_view command, Json, AnswerFn answer) override {
    answer(std::unexpected(fmt::format("Command {} not found", command)));
  }
};

}  // namespace

std::unique_ptr<Backend> make_backend(Host&, const std::vector<std::string>&) { return std::make_unique<NoBackend>(); }

}  // namespace omvela::app
